CREATE SCHEMA IF NOT EXISTS logs AUTHORIZATION :DB_USER;
<=>
CREATE TABLE logs.tag_log (
    taglog_id bigserial NOT NULL,
    tag_id integer,
    data_value double precision,
    logtime bigint,
    logdate timestamp with time zone,
    timesource integer,
    qualifier integer,
    CONSTRAINT tag_log_pkey PRIMARY KEY (taglog_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_tagtime ON logs.tag_log ((logtime / 10000), tag_id, logtime) INCLUDE (data_value);
CREATE INDEX IF NOT EXISTS tag_log_tagtime_brin ON logs.tag_log USING brin (logtime);
<=>
CREATE TABLE logs.alarm_log (
    alarm_log_id bigserial NOT NULL,
    alarm_id integer,
    dataVal double precision,
    actType integer,
    trigertime bigint,
    acktime bigint,
    recovtime bigint,
    logtime bigint,
    logdate timestamp with time zone,
    CONSTRAINT alarm_log_pkey PRIMARY KEY (alarm_log_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.alarm_log OWNER TO :DB_USER;
<=>
CREATE TABLE logs.event_log (
    event_id bigserial NOT NULL,
    tag_id integer,
    user_name text,
    ip_addr text,
    logtime bigint,
    logdate timestamp with time zone,
    event_desc text,
    state_desc text,
    CONSTRAINT event_log_pkey PRIMARY KEY (event_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.event_log OWNER TO :DB_USER;
<=>
CREATE OR REPLACE VIEW logs.tag_log_ts AS SELECT taglog_id, tag_id, data_value, to_timestamp(logtime/1000) AS logtime FROM logs.tag_log;
ALTER VIEW logs.tag_log_ts OWNER TO :DB_USER;
<=>
CREATE TABLE logs.lct_table (
    lct_id bigserial NOT NULL,
    tag_id integer,
    dataVal double precision,
    logtime bigint,
    logdate timestamp with time zone,
    CONSTRAINT lct_table_pkey PRIMARY KEY (lct_id)
) WITH (OIDS=FALSE, fillfactor=50);
ALTER TABLE logs.lct_table OWNER TO :DB_USER;
<=>
CREATE TABLE logs.aalm_table (
    aalm_id bigserial NOT NULL,
    alarm_id integer,
    user_name text,
    dataval double precision,
    currentState integer,
    trigertime bigint,
    acktime bigint,
    recovtime bigint,
    logtime bigint,
    logdate timestamp with time zone,
    mailsent boolean,
    ackmessage text,
    CONSTRAINT aalm_table_pkey PRIMARY KEY (aalm_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.aalm_table OWNER TO :DB_USER;
<=>
CREATE TABLE logs.tag_log_agrhour (
    tag_log_agrhour_id bigserial NOT NULL,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate timestamp with time zone,
    median_logtime bigint,
    samplecount bigint,
    CONSTRAINT tag_log_agrhour_pkey PRIMARY KEY (tag_log_agrhour_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agrhour OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_agrhour_indexes ON logs.tag_log_agrhour USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.tag_log_agrday (
    tag_log_agrday_id bigserial NOT NULL,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint,
    CONSTRAINT tag_log_agrday_pkey PRIMARY KEY (tag_log_agrday_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agrday OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_agrday_indexes ON logs.tag_log_agrday USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.tag_log_agrweek (
    tag_log_agrweek_id bigserial NOT NULL,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint,
    CONSTRAINT tag_log_agrweek_pkey PRIMARY KEY (tag_log_agrweek_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agrweek OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_agrweek_indexes ON logs.tag_log_agrweek USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.tag_log_agrmonth (
    tag_log_agrmonth_id bigserial NOT NULL,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint,
    CONSTRAINT tag_log_agrmonth_pkey PRIMARY KEY (tag_log_agrmonth_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agrmonth OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_agrmonth_indexes ON logs.tag_log_agrmonth USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.tag_log_agryear (
    tag_log_agryear_id bigserial NOT NULL,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint,
    CONSTRAINT tag_log_agryear_pkey PRIMARY KEY (tag_log_agryear_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agryear OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_agryear_indexes ON logs.tag_log_agryear USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.tag_log_recent (
    taglog_id bigserial NOT NULL,
    tag_id integer,
    data_value double precision,
    logtime bigint,
    logdate timestamp with time zone,
    timesource integer,
    qualifier integer,
    CONSTRAINT tag_log_recent_pkey PRIMARY KEY (taglog_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_recent OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS tag_log_recent_tagtime ON logs.tag_log_recent ((logtime / 10000), tag_id, logtime) INCLUDE (data_value);
CREATE INDEX IF NOT EXISTS tag_log_recent_tagtime_brin ON logs.tag_log_recent USING brin (logtime);
<=>
CREATE TABLE logs.api_write_buffer (
    buf_id bigserial NOT NULL,
    tag_id integer,
    data_value double precision,
    username character varying(30),
    logtime bigint,
    logdate timestamp with time zone,
    timesource integer,
    qualifier integer,
    CONSTRAINT api_write_buffer_pkey PRIMARY KEY (buf_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.api_write_buffer OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS api_write_buffer_indexes ON logs.api_write_buffer USING btree (logtime, logdate, tag_id);
<=>
CREATE TABLE logs.session_log (
    session_log_id bigserial NOT NULL,
    session_key integer,
    user_name text,
    ip_addr text,
    session_event text,
    logtime bigint,
    logdate timestamp with time zone,
    CONSTRAINT session_log_pkey PRIMARY KEY (session_log_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.session_log OWNER TO :DB_USER;
<=>
CREATE INDEX IF NOT EXISTS session_log_indexes ON logs.session_log USING btree (logtime, logdate, user_name);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrstate (
    agrstate_id integer NOT NULL,
    complete_until bigint,
    last_taglog_id bigint,
    updated bigint,
    CONSTRAINT tag_log_agrstate_pkey PRIMARY KEY (agrstate_id)
) WITH (OIDS=FALSE);
ALTER TABLE logs.tag_log_agrstate OWNER TO :DB_USER;
