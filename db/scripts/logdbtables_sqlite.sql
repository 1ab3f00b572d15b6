<=>
CREATE TABLE IF NOT EXISTS logs.tag_log (
    taglog_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_value double precision,
    logtime bigint,
    logdate date,
    timesource integer,
    qualifier integer
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_tagtime ON tag_log (logtime / 10000, tag_id, logtime, data_value);
<=>
CREATE TABLE IF NOT EXISTS logs.alarm_log (
    alarm_log_id integer NOT NULL PRIMARY KEY,
    alarm_id integer,
    dataVal double precision,
    actType integer,
    trigertime bigint,
    acktime bigint,
    recovtime bigint,
    logtime bigint,
    logdate date
);
<=>
CREATE TABLE IF NOT EXISTS logs.event_log (
    event_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    user_name text,
    ip_addr text,
    logtime bigint,
    logdate date,
    event_desc text,
    state_desc text
);
<=>
CREATE VIEW IF NOT EXISTS logs.tag_log_ts AS SELECT taglog_id, tag_id, data_value, datetime(logtime/1000,'unixepoch','localtime') AS logtime FROM tag_log;
<=>
CREATE TABLE IF NOT EXISTS logs.lct_table (
    lct_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    dataVal double precision,
    logtime bigint,
    logdate date
);
<=>
CREATE TABLE IF NOT EXISTS logs.aalm_table (
    aalm_id integer NOT NULL PRIMARY KEY,
    alarm_id integer,
    user_name text,
    dataval double precision,
    currentState integer,
    trigertime bigint,
    acktime bigint,
    recovtime bigint,
    logtime bigint,
    logdate date,
    mailsent boolean,
    ackmessage text
);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrhour (
    tag_log_agrhour_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_agrhour_indexes ON tag_log_agrhour (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrday (
    tag_log_agrday_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_agrday_indexes ON tag_log_agrday (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrweek (
    tag_log_agrweek_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_agrweek_indexes ON tag_log_agrweek (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrmonth (
    tag_log_agrmonth_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_agrmonth_indexes ON tag_log_agrmonth (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agryear (
    tag_log_agryear_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_avg double precision,
    data_sum double precision,
    data_max double precision,
    data_min double precision,
    data_median double precision,
    logtime bigint,
    logdate date,
    median_logtime bigint,
    samplecount bigint
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_agryear_indexes ON tag_log_agryear (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_recent (
    taglog_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_value double precision,
    logtime bigint,
    logdate date,
    timesource integer,
    qualifier integer
);
<=>
CREATE INDEX IF NOT EXISTS logs.tag_log_recent_tagtime ON tag_log_recent (logtime / 10000, tag_id, logtime, data_value);
<=>
CREATE TABLE IF NOT EXISTS logs.api_write_buffer (
    buf_id integer NOT NULL PRIMARY KEY,
    tag_id integer,
    data_value double precision,
    username text,
    logtime bigint,
    logdate date,
    timesource integer,
    qualifier integer
);
<=>
CREATE INDEX IF NOT EXISTS logs.api_write_buffer_indexes ON api_write_buffer (logtime, logdate, tag_id);
<=>
CREATE TABLE IF NOT EXISTS logs.session_log (
    session_log_id integer NOT NULL PRIMARY KEY,
    session_key integer,
    user_name text,
    ip_addr text,
    session_event text,
    logtime bigint,
    logdate date
);
<=>
CREATE INDEX IF NOT EXISTS logs.session_log_indexes ON session_log (logtime, logdate, user_name);
<=>
CREATE TABLE IF NOT EXISTS logs.tag_log_agrstate (
    agrstate_id integer NOT NULL PRIMARY KEY,
    complete_until bigint,
    last_taglog_id bigint,
    updated bigint
);
