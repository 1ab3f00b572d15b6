CREATE TABLE channels (
    kanal_id serial NOT NULL,
    kanal_name text,
    mediatype_id integer,
    sockettype_id integer,
    protocoltype_id integer,
    serverip text,
    serverport integer,
    listenport integer,
    filterip text,
    comport integer,
    baudrate integer,
    databit integer,
    stopbit integer,
    paritytype_id integer,
    responseto integer,
    connectionto integer,
    frameto integer,
    groupid integer,
    station text,
    enabled integer DEFAULT 1,
    logicpropath text,
    description text,
    modified integer DEFAULT 0,
    state integer DEFAULT 0,
    CONSTRAINT kanal_list_pkey PRIMARY KEY (kanal_id)
) WITH (OIDS=FALSE);
ALTER TABLE channels OWNER TO :DB_USER;
<=>
INSERT INTO channels (kanal_id, kanal_name, mediatype_id, sockettype_id, protocoltype_id, serverip,
    serverport, listenport, filterip, comport, baudrate, databit, stopbit, paritytype_id, responseto,
    connectionto, frameto, groupid, station, enabled, logicpropath, description, modified, state)
VALUES (-1, 'None', 0, 0, 0, '0', 0, 0, '0', 0, 0, 0, 0, 0, 0, 0, 0, -1, '', 1, '', '', 0, 0);
<=>
CREATE TABLE tags (
    tag_id serial NOT NULL,
    tagname text,
    kanal_id integer,
    polfreq integer,
    deviceaddress text,
    variableaddress text,
    variablesize integer,
    variabletype integer,
    macro text,
    islogging integer,
    privilegelevel integer,
    tagtype integer,
    schedulerindex integer,
    loggingfreq double precision,
    loggingmethod integer,
    readright1 bigint DEFAULT 0,
    readright2 bigint DEFAULT 0,
    writeright1 bigint DEFAULT 0,
    writeright2 bigint DEFAULT 0,
    keywords text,
    enabled integer DEFAULT 1,
    description text,
    unitname text,
    protocolobjecttype integer DEFAULT 0,
    toption bigint DEFAULT 0,
    logfilteroptions text,
    equipment text,
    measuredentity text,
    location text,
    formula text,
    modified integer DEFAULT 0,
    CONSTRAINT tag_list_pkey PRIMARY KEY (tag_id),
    CONSTRAINT kanal_typec FOREIGN KEY (kanal_id) REFERENCES channels (kanal_id)
        MATCH SIMPLE ON UPDATE NO ACTION ON DELETE NO ACTION
) WITH (OIDS=FALSE);
ALTER TABLE tags OWNER TO :DB_USER;
<=>
INSERT INTO tags (tag_id, tagname, kanal_id, polfreq, deviceaddress, variableaddress, variablesize,
    variabletype, macro, islogging, privilegelevel, tagtype, schedulerindex, loggingfreq, loggingmethod,
    readright1, readright2, writeright1, writeright2, keywords, enabled, description, unitname,
    protocolobjecttype, toption, logfilteroptions, equipment, measuredentity, location, formula, modified)
VALUES (-1, '-1', -1, 0, '0.0.0.0', '0.0.0.0', 0, 0, 'x', 0, 0, 0, 0, 300, 0, 0, 0, 0, 0, '', 1, '', '',
    0, 0, '', '', '', '', '', 0);
<=>
CREATE TABLE alarms (
    alarm_id serial NOT NULL,
    alarm_name text,
    alarm_desc text,
    alarm_class text,
    enabled integer,
    ackrequired integer,
    islogging integer,
    tag_id integer,
    alarm_type integer,
    alarm_level integer,
    comp_type integer,
    limitVal double precision,
    checkVal1 double precision,
    checkVal2 double precision,
    limit_tag_id integer,
    limit_tag2_id integer,
    readright1 bigint DEFAULT 0,
    readright2 bigint DEFAULT 0,
    subscribers integer[] DEFAULT '{}',
    modified integer DEFAULT 0,
    CONSTRAINT alarmlar_pkey PRIMARY KEY (alarm_id)
) WITH (OIDS=FALSE);
ALTER TABLE alarms OWNER TO :DB_USER;
<=>
CREATE TABLE users (
    user_id serial NOT NULL,
    active boolean,
    firstname character varying(30),
    lastname character varying(30),
    username character varying(30),
    password character varying(255),
    privilegelevel integer,
    phonenumber character varying(30),
    email character varying(30),
    create_date bigint,
    rights bigint,
    rights2 bigint,
    groups bigint,
    groups2 bigint,
    project integer,
    specialroles integer,
    mailnotifications boolean,
    leftpane boolean,
    CONSTRAINT users_pkey PRIMARY KEY (user_id),
    CONSTRAINT users_username_key UNIQUE (username)
) WITH (OIDS=FALSE);
ALTER TABLE users OWNER TO :DB_USER;
<=>
INSERT INTO users (active, firstname, lastname, username, password, privilegelevel, phonenumber, email,
    create_date, rights, rights2, groups, groups2, project, specialroles, mailnotifications, leftpane)
VALUES (TRUE, 'admin', 'admin', 'admin', '5e3c9a1f07b2d4e68a90c1f3b5d7e9021a4c6e8f', 0,
    '+90-0000-0000000', 'admin@localhost', 1483894886, -1, -1, 0, 0, 0, 3, FALSE, TRUE);
<=>
CREATE TABLE user_roles (
    right_id serial NOT NULL,
    right_name character varying(40),
    CONSTRAINT user_roles_pkey PRIMARY KEY (right_id)
) WITH (OIDS=FALSE);
ALTER TABLE user_roles OWNER TO :DB_USER;
<=>
CREATE TABLE user_groups (
    group_id serial NOT NULL,
    group_name character varying(40),
    rights bigint DEFAULT 0,
    rights2 bigint DEFAULT 0,
    CONSTRAINT user_groups_pkey PRIMARY KEY (group_id)
) WITH (OIDS=FALSE);
ALTER TABLE user_groups OWNER TO :DB_USER;
<=>
CREATE TABLE project_stats (
    stat_id integer,
    db_version integer,
    project_version bigint,
    recentdb_maxdays integer DEFAULT 0
) WITH (OIDS=FALSE);
ALTER TABLE project_stats OWNER TO :DB_USER;
<=>
INSERT INTO project_stats (stat_id, db_version, project_version, recentdb_maxdays) values(0, %1, %2, 0);
<=>
CREATE TABLE report_queries (
    report_query_id serial NOT NULL,
    user_id integer,
    query_name text,
    query_category text,
    query_string text,
    rights bigint DEFAULT 0,
    rights2 bigint DEFAULT 0,
    CONSTRAINT report_queries_pkey PRIMARY KEY (report_query_id),
    CONSTRAINT user_typec FOREIGN KEY (user_id) REFERENCES users (user_id)
        MATCH SIMPLE ON UPDATE NO ACTION ON DELETE CASCADE
) WITH (OIDS=FALSE);
ALTER TABLE report_queries OWNER TO :DB_USER;
<=>
CREATE TABLE alarmsSubscriptions (
    alarmsubs_id serial NOT NULL,
    user_id integer,
    alarm_id integer,
    CONSTRAINT alarmssubscriptions_pkey PRIMARY KEY (alarmsubs_id)
) WITH (OIDS=FALSE);
ALTER TABLE alarmsSubscriptions OWNER TO :DB_USER;
<=>
CREATE TABLE blacklist (
    blacklist_id serial NOT NULL,
    user_name text,
    ip_addr text,
    blockreason text,
    blocktime bigint,
    blockduration integer,
    blockdate timestamp with time zone,
    CONSTRAINT blacklist_pkey PRIMARY KEY (blacklist_id)
) WITH (OIDS=FALSE);
ALTER TABLE blacklist OWNER TO :DB_USER;
<=>
CREATE TABLE failedlogins (
    failedlogin_id serial NOT NULL,
    user_name text,
    ip_addr text,
    failcount integer,
    lastfailtime bigint,
    lastfaildate timestamp with time zone,
    CONSTRAINT failedlogins_pkey PRIMARY KEY (failedlogin_id)
) WITH (OIDS=FALSE);
ALTER TABLE failedlogins OWNER TO :DB_USER;
<=>
CREATE TABLE whitelist (
    whitelist_id serial NOT NULL,
    ip_addr text,
    CONSTRAINT whitelist_pkey PRIMARY KEY (whitelist_id)
) WITH (OIDS=FALSE);
ALTER TABLE whitelist OWNER TO :DB_USER;
<=>
CREATE TABLE appsettings (
    appsetting_id serial NOT NULL,
    code text,
    value text,
    CONSTRAINT appsetting_pkey PRIMARY KEY (appsetting_id)
) WITH (OIDS=FALSE);
ALTER TABLE appsettings OWNER TO :DB_USER;
