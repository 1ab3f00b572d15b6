CREATE TABLE channels (
    kanal_id integer NOT NULL CONSTRAINT kanal_list_pkey PRIMARY KEY AUTOINCREMENT,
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
    state integer DEFAULT 0
);
<=>
INSERT INTO channels (kanal_id, kanal_name, mediatype_id, sockettype_id, protocoltype_id, serverip,
    serverport, listenport, filterip, comport, baudrate, databit, stopbit, paritytype_id, responseto,
    connectionto, frameto, groupid, station, enabled, logicpropath, description, modified, state)
VALUES (-1, 'None', 0, 0, 0, '0', 0, 0, '0', 0, 0, 0, 0, 0, 0, 0, 0, -1, '', 1, '', '', 0, 0);
<=>
CREATE TABLE tags (
    tag_id integer NOT NULL CONSTRAINT tag_list_pkey PRIMARY KEY AUTOINCREMENT,
    tagname text,
    kanal_id integer CONSTRAINT kanal_typec REFERENCES channels (kanal_id),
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
    modified integer DEFAULT 0
);
<=>
INSERT INTO tags (tag_id, tagname, kanal_id, polfreq, deviceaddress, variableaddress, variablesize,
    variabletype, macro, islogging, privilegelevel, tagtype, schedulerindex, loggingfreq, loggingmethod,
    readright1, readright2, writeright1, writeright2, keywords, enabled, description, unitname,
    protocolobjecttype, toption, logfilteroptions, equipment, measuredentity, location, formula, modified)
VALUES (-1, '-1', -1, 0, '0.0.0.0', '0.0.0.0', 0, 0, 'x', 0, 0, 0, 0, 300, 0, 0, 0, 0, 0, '', 1, '', '',
    0, 0, '', '', '', '', '', 0);
<=>
CREATE TABLE alarms (
    alarm_id integer NOT NULL CONSTRAINT alarmlar_pkey PRIMARY KEY AUTOINCREMENT,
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
    modified integer DEFAULT 0
);
<=>
CREATE TABLE users (
    user_id integer NOT NULL CONSTRAINT users_pkey PRIMARY KEY AUTOINCREMENT,
    active boolean,
    firstname varchar(30),
    lastname varchar(30),
    username varchar(30) CONSTRAINT users_username_key UNIQUE,
    password varchar(255),
    privilegelevel integer,
    phonenumber varchar(30),
    email varchar(30),
    create_date bigint,
    rights bigint,
    rights2 bigint,
    groups bigint,
    groups2 bigint,
    project integer,
    specialroles integer,
    mailnotifications boolean,
    leftpane boolean
);
<=>
INSERT INTO users (active, firstname, lastname, username, password, privilegelevel, phonenumber, email,
    create_date, rights, rights2, groups, groups2, project, specialroles, mailnotifications, leftpane)
VALUES ('TRUE', 'admin', 'admin', 'admin', '5e3c9a1f07b2d4e68a90c1f3b5d7e9021a4c6e8f', 0,
    '+90-0000-0000000', 'admin@localhost', 1483894886, -1, -1, 0, 0, 0, 3, 'FALSE', 'TRUE');
<=>
CREATE TABLE user_roles (
    right_id integer NOT NULL CONSTRAINT user_roles_pkey PRIMARY KEY AUTOINCREMENT,
    right_name varchar(40)
);
<=>
CREATE TABLE user_groups (
    group_id integer NOT NULL CONSTRAINT user_groups_pkey PRIMARY KEY AUTOINCREMENT,
    group_name varchar(40),
    rights bigint DEFAULT 0,
    rights2 bigint DEFAULT 0
);
<=>
CREATE TABLE project_stats (
    stat_id integer,
    db_version integer,
    project_version bigint,
    recentdb_maxdays integer DEFAULT 0
);
<=>
INSERT INTO project_stats (stat_id, db_version, project_version, recentdb_maxdays) values(0, %1, %2, 0);
<=>
CREATE TABLE report_queries (
    report_query_id integer NOT NULL CONSTRAINT report_queries_pkey PRIMARY KEY AUTOINCREMENT,
    user_id integer CONSTRAINT user_typec REFERENCES users (user_id),
    query_name text,
    query_category text,
    query_string text,
    rights bigint DEFAULT 0,
    rights2 bigint DEFAULT 0
);
<=>
CREATE TABLE alarmsSubscriptions (
    alarmsubs_id integer NOT NULL CONSTRAINT alarmssubscriptions_pkey PRIMARY KEY AUTOINCREMENT,
    user_id integer,
    alarm_id integer
);
<=>
CREATE TABLE blacklist (
    blacklist_id integer NOT NULL CONSTRAINT blacklist_pkey PRIMARY KEY AUTOINCREMENT,
    user_name text,
    ip_addr text,
    blockreason text,
    blocktime bigint,
    blockduration integer,
    blockdate date
);
<=>
CREATE TABLE failedlogins (
    failedlogin_id integer NOT NULL CONSTRAINT failedlogins_pkey PRIMARY KEY AUTOINCREMENT,
    user_name text,
    ip_addr text,
    failcount integer,
    lastfailtime bigint,
    lastfaildate date
);
<=>
CREATE TABLE whitelist (
    whitelist_id integer NOT NULL CONSTRAINT whitelist_pkey PRIMARY KEY AUTOINCREMENT,
    ip_addr text
);
<=>
CREATE TABLE appsettings (
    appsetting_id integer NOT NULL CONSTRAINT appsetting_pkey PRIMARY KEY AUTOINCREMENT,
    code text,
    value text
);
