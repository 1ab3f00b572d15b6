<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AddressListModel</name>
    <message>
        <source>Id</source>
        <translation>Id</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP Address</translation>
    </message>
</context>
<context>
    <name>AddressListPage</name>
    <message>
        <source>Add an IP address</source>
        <translation>Add an IP address</translation>
    </message>
    <message>
        <source>Delete Item</source>
        <translation>Delete Item</translation>
    </message>
</context>
<context>
    <name>BlacklistConfiguration</name>
    <message>
        <source>Blacklisted IP Addresses</source>
        <translation>Blacklisted IP Addresses</translation>
    </message>
</context>
<context>
    <name>ClientSettings</name>
    <message>
        <source>Enable Client Auto Loggoff</source>
        <translation>Enable Client Auto Loggoff</translation>
    </message>
    <message>
        <source>Auto Loggoff Timeout (Minutes)</source>
        <translation>Auto Loggoff Timeout (Minutes)</translation>
    </message>
    <message>
        <source>Don't allow multiple connection for same user</source>
        <translation>Don't allow multiple connection for same user</translation>
    </message>
    <message>
        <source>Enable user blacklist after 3 failed login attempts</source>
        <translation>Enable user blacklist after 3 failed login attempts</translation>
    </message>
</context>
<context>
    <name>InformationTab</name>
    <message>
        <source>Total Used Database Size</source>
        <translation>Total Used Database Size</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Project:</source>
        <translation>Project:</translation>
    </message>
    <message>
        <source>Configuration file:</source>
        <translation>Configuration file:</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Database:</translation>
    </message>
    <message>
        <source>Settings file:</source>
        <translation>Settings file:</translation>
    </message>
    <message>
        <source>Program:</source>
        <translation>Program:</translation>
    </message>
</context>
<context>
    <name>NewWhitelistItemDialog</name>
    <message>
        <source>Add new whitelist item</source>
        <translation>Add new whitelist item</translation>
    </message>
    <message>
        <source>Add an IP Address to list</source>
        <translation>Add an IP Address to list</translation>
    </message>
</context>
<context>
    <name>WhiteListConfiguration</name>
    <message>
        <source>Enable Whilte List Filtering. This will allow connections only from the specified IP adresses</source>
        <translation>Enable Whilte List Filtering. This will allow connections only from the specified IP adresses</translation>
    </message>
    <message>
        <source>Update Item</source>
        <translation>Update Item</translation>
    </message>
</context>
<context>
    <name>ControlTab</name>
    <message>
        <source>Debug Verbose</source>
        <translation>Debug Verbose</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Active Connections:</source>
        <translation>Active Connections:</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Console</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>Debug Output</source>
        <translation>Debug Output</translation>
    </message>
</context>
<context>
    <name>CoreApp</name>
    <message>
        <source>ini file found : </source>
        <translation>ini file found : </translation>
    </message>
    <message>
        <source>&lt; %1 &gt; project selected</source>
        <translation>&lt; %1 &gt; project selected</translation>
    </message>
    <message>
        <source>Preparing project database connection. Please wait...</source>
        <translation>Preparing project database connection. Please wait...</translation>
    </message>
    <message>
        <source>State</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Acknowledger</source>
        <translation>Acknowledger</translation>
    </message>
    <message>
        <source>Ack Message</source>
        <translation>Ack Message</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Class</source>
        <translation>Class</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Data Value</source>
        <translation>Data Value</translation>
    </message>
    <message>
        <source>Tag Name</source>
        <translation>Tag Name</translation>
    </message>
    <message>
        <source>Event Time</source>
        <translation>Event Time</translation>
    </message>
    <message>
        <source>User List Loaded</source>
        <translation>User List Loaded</translation>
    </message>
    <message>
        <source>Alarm List Loaded</source>
        <translation>Alarm List Loaded</translation>
    </message>
    <message>
        <source>Generating channel definitions, wait for a while...</source>
        <translation>Generating channel definitions, wait for a while...</translation>
    </message>
    <message>
        <source>Channel List Loaded</source>
        <translation>Channel List Loaded</translation>
    </message>
    <message>
        <source>Tag List Loaded</source>
        <translation>Tag List Loaded</translation>
    </message>
    <message>
        <source>Cannot find project file. Clients cannot connect without a project file</source>
        <translation>Cannot find project file. Clients cannot connect without a project file</translation>
    </message>
    <message>
        <source>Project file ready for clients connections</source>
        <translation>Project file ready for clients connections</translation>
    </message>
    <message>
        <source>Cannot find requested file %1</source>
        <translation>Cannot find requested file %1</translation>
    </message>
    <message>
        <source>Remote IP</source>
        <translation>Remote IP</translation>
    </message>
    <message>
        <source>User</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Session Key</source>
        <translation>Session Key</translation>
    </message>
    <message>
        <source>Last Msg Time</source>
        <translation>Last Msg Time</translation>
    </message>
    <message>
        <source>Now it is time to clean old logs: %1</source>
        <translation>Now it is time to clean old logs: %1</translation>
    </message>
    <message>
        <source>Cleaning old logs finished...</source>
        <translation>Cleaning old logs finished...</translation>
    </message>
    <message>
        <source>Project Version Changed</source>
        <translation>Project Version Changed</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Select Conf File</source>
        <translation>Select Conf File</translation>
    </message>
    <message>
        <source>Database Settings</source>
        <translation>Database Settings</translation>
    </message>
    <message>
        <source>Turkish</source>
        <translation>Turkish</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Report Manager</source>
        <translation>Report Manager</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>Tag Monitor</source>
        <translation>Tag Monitor</translation>
    </message>
    <message>
        <source>Driver Monitor</source>
        <translation>Driver Monitor</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>Active Sessions</source>
        <translation>Active Sessions</translation>
    </message>
    <message>
        <source>White List</source>
        <translation>White List</translation>
    </message>
    <message>
        <source>Black List</source>
        <translation>Black List</translation>
    </message>
    <message>
        <source>Client Settings</source>
        <translation>Client Settings</translation>
    </message>
    <message>
        <source>Redundancy Settings</source>
        <translation>Redundancy Settings</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Project:</source>
        <translation>Project:</translation>
    </message>
    <message>
        <source>Configuration file:</source>
        <translation>Configuration file:</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Database:</translation>
    </message>
    <message>
        <source>Settings file:</source>
        <translation>Settings file:</translation>
    </message>
    <message>
        <source>Program:</source>
        <translation>Program:</translation>
    </message>
    <message>
        <source>S&amp;tart Server</source>
        <translation>S&amp;tart Server</translation>
    </message>
    <message>
        <source>St&amp;op Server</source>
        <translation>St&amp;op Server</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Restore</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>Server is not running...</source>
        <translation>Server is not running...</translation>
    </message>
    <message>
        <source>%1 cannot start. Error: %2 </source>
        <translation>%1 cannot start. Error: %2 </translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>Conf Files (*.ini)</source>
        <translation>Conf Files (*.ini)</translation>
    </message>
    <message>
        <source>&lt; %1 &gt; project conf selected </source>
        <translation>&lt; %1 &gt; project conf selected </translation>
    </message>
    <message>
        <source>%1 SCADA Server</source>
        <translation>%1 SCADA Server</translation>
    </message>
    <message>
        <source> Would you like to exit server?</source>
        <translation> Would you like to exit server?</translation>
    </message>
    <message>
        <source>Cannot save the language setting</source>
        <translation>Cannot save the language setting</translation>
    </message>
    <message>
        <source>Language update will take effect after restart</source>
        <translation>Language update will take effect after restart</translation>
    </message>
</context>
<context>
    <name>ServerEngine</name>
    <message>
        <source>%1 Scada Server is running without client service: clients cannot connect</source>
        <translation>%1 Scada Server is running without client service: clients cannot connect</translation>
    </message>
    <message>
        <source>Cannot read the project from the database: the running project is kept and the reload is tried again at the next version check</source>
        <translation>Cannot read the project from the database: the running project is kept and the reload is tried again at the next version check</translation>
    </message>
    <message>
        <source>Redundant Backup Mode: once started, this server watches its primary server %1 and takes over when it stops answering</source>
        <translation>Redundant Backup Mode: once started, this server watches its primary server %1 and takes over when it stops answering</translation>
    </message>
    <message>
        <source>DB Server Init OK</source>
        <translation>DB Server Init OK</translation>
    </message>
    <message>
        <source>All Init Done</source>
        <translation>All Init Done</translation>
    </message>
    <message>
        <source>Cannot connect database. Server will not start!</source>
        <translation>Cannot connect database. Server will not start!</translation>
    </message>
    <message>
        <source>No project selected. Server will not start!</source>
        <translation>No project selected. Server will not start!</translation>
    </message>
    <message>
        <source>Drivers and client service are not available. Server will not start!</source>
        <translation>Drivers and client service are not available. Server will not start!</translation>
    </message>
    <message>
        <source>Starting Scada Server : %1 </source>
        <translation>Starting Scada Server : %1 </translation>
    </message>
    <message>
        <source>Shared memory init error.Close other server instances and kill all ModbusLink.exe instances from Task Manager.Then restart application.</source>
        <translation>Shared memory init error.Close other server instances and kill all ModbusLink.exe instances from Task Manager.Then restart application.</translation>
    </message>
    <message>
        <source>Client service cannot listen. Server will not start!</source>
        <translation>Client service cannot listen. Server will not start!</translation>
    </message>
    <message>
        <source>%2 Scada Server is running on port: %1 </source>
        <translation>%2 Scada Server is running on port: %1 </translation>
    </message>
    <message>
        <source>Scada Server Stopped</source>
        <translation>Scada Server Stopped</translation>
    </message>
    <message>
        <source>Cannot load project info </source>
        <translation>Cannot load project info </translation>
    </message>
    <message>
        <source>Loading components</source>
        <translation>Loading components</translation>
    </message>
    <message>
        <source>Loading components done</source>
        <translation>Loading components done</translation>
    </message>
    <message>
        <source>Server Stopping</source>
        <translation>Server Stopping</translation>
    </message>
    <message>
        <source>Shutting Down Server... % %1</source>
        <translation>Shutting Down Server... % %1</translation>
    </message>
    <message>
        <source>Cannot save settings: %1</source>
        <translation>Cannot save settings: %1</translation>
    </message>
</context>
<context>
    <name>RedundancyController</name>
    <message>
        <source>No primary server address is set (PrimaryIP). Server will not start in backup mode!</source>
        <translation>No primary server address is set (PrimaryIP). Server will not start in backup mode!</translation>
    </message>
    <message>
        <source>Redundancy heartbeat of %1 ms is not usable: %2 ms is used instead</source>
        <translation>Redundancy heartbeat of %1 ms is not usable: %2 ms is used instead</translation>
    </message>
    <message>
        <source>Redundancy Timeout of %1 s is shorter than two heartbeat periods (%2 ms each): the backup would take over between two answers of a live primary. %3 s is used instead</source>
        <translation>Redundancy Timeout of %1 s is shorter than two heartbeat periods (%2 ms each): the backup would take over between two answers of a live primary. %3 s is used instead</translation>
    </message>
    <message>
        <source>The primary server %1:%2 is this server's own listening address: after a takeover it would watch itself. Server will not start in backup mode!</source>
        <translation>The primary server %1:%2 is this server's own listening address: after a takeover it would watch itself. Server will not start in backup mode!</translation>
    </message>
    <message>
        <source>Server is on Redundant Backup Mode. Watching Primary server now...</source>
        <translation>Server is on Redundant Backup Mode. Watching Primary server now...</translation>
    </message>
    <message>
        <source>Primary Server is ALIVE...</source>
        <translation>Primary Server is ALIVE...</translation>
    </message>
    <message>
        <source>Primary Server is DEAD...</source>
        <translation>Primary Server is DEAD...</translation>
    </message>
    <message>
        <source>Backup Server starting...</source>
        <translation>Backup Server starting...</translation>
    </message>
    <message>
        <source>Backup Server started...</source>
        <translation>Backup Server started...</translation>
    </message>
    <message>
        <source>Backup Server could not start. Watching Primary server again...</source>
        <translation>Backup Server could not start. Watching Primary server again...</translation>
    </message>
    <message>
        <source>Primary Server is back again...</source>
        <translation>Primary Server is back again...</translation>
    </message>
    <message>
        <source>Switching to Primary Server...</source>
        <translation>Switching to Primary Server...</translation>
    </message>
    <message>
        <source>Primary server %1 refuses this server's address: %2. A refusal is no answer: add this server to the primary's white list or take it off its black list</source>
        <translation>Primary server %1 refuses this server's address: %2. A refusal is no answer: add this server to the primary's white list or take it off its black list</translation>
    </message>
</context>
<context>
    <name>RedundantCom</name>
    <message>
        <source>the primary server closed the connection without answering</source>
        <translation>the primary server closed the connection without answering</translation>
    </message>
</context>
<context>
    <name>RedundancySettings</name>
    <message>
        <source>Backup Server Settings</source>
        <translation>Backup Server Settings</translation>
    </message>
    <message>
        <source>PRIMARY SERVER</source>
        <translation>PRIMARY SERVER</translation>
    </message>
    <message>
        <source>BACKUP SERVER</source>
        <translation>BACKUP SERVER</translation>
    </message>
    <message>
        <source>The backup calls its primary on the client port (Connection/Port), on which both servers of the pair listen</source>
        <translation>The backup calls its primary on the client port (Connection/Port), on which both servers of the pair listen</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Primary Server IP</source>
        <translation>Primary Server IP</translation>
    </message>
    <message>
        <source>Redundancy Communication Port</source>
        <translation>Redundancy Communication Port</translation>
    </message>
    <message>
        <source>Redundant Server Activation Timeout (sec)</source>
        <translation>Redundant Server Activation Timeout (sec)</translation>
    </message>
    <message>
        <source>Heartbeat Period</source>
        <translation>Heartbeat Period</translation>
    </message>
    <message>
        <source>Redundancy Mode</source>
        <translation>Redundancy Mode</translation>
    </message>
    <message>
        <source>Changes take effect at the next start of the server.</source>
        <translation>Changes take effect at the next start of the server.</translation>
    </message>
    <message>
        <source>A Timeout under two heartbeat periods would take over from a live primary: %1 s is used instead.</source>
        <translation>A Timeout under two heartbeat periods would take over from a live primary: %1 s is used instead.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>If you &lt;b&gt;Minimise to tray&lt;/b&gt; , the server will keep running in the system tray.
To terminate the server click &lt;b&gt;Shutdown server&lt;/b&gt; </source>
        <translation>If you &lt;b&gt;Minimise to tray&lt;/b&gt; , the server will keep running in the system tray.
To terminate the server click &lt;b&gt;Shutdown server&lt;/b&gt; </translation>
    </message>
    <message>
        <source>Minimise to tray</source>
        <translation>Minimise to tray</translation>
    </message>
    <message>
        <source>Shutdown server</source>
        <translation>Shutdown server</translation>
    </message>
    <message>
        <source>     Cancel    </source>
        <translation>     Cancel    </translation>
    </message>
    <message>
        <source>There is a server instance already running. Check system tray icon.</source>
        <translation>There is a server instance already running. Check system tray icon.</translation>
    </message>
    <message>
        <source>Loaded language file %1 </source>
        <translation>Loaded language file %1 </translation>
    </message>
    <message>
        <source>Language file %1 is not found</source>
        <translation>Language file %1 is not found</translation>
    </message>
</context>
<context>
    <name>ScaFileProcessor</name>
    <message>
        <source>New Layer</source>
        <translation>New Layer</translation>
    </message>
    <message>
        <source>New Layer_%1</source>
        <translation>New Layer_%1</translation>
    </message>
</context>
</TS>
