<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name>AddressListModel</name>
    <message>
        <source>Id</source>
        <translation>No</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP Adresi</translation>
    </message>
</context>
<context>
    <name>AddressListPage</name>
    <message>
        <source>Add an IP address</source>
        <translation>IP adresi ekle</translation>
    </message>
    <message>
        <source>Delete Item</source>
        <translation>Öğeyi Sil</translation>
    </message>
</context>
<context>
    <name>BlacklistConfiguration</name>
    <message>
        <source>Blacklisted IP Addresses</source>
        <translation>Kara Listedeki IP Adresleri</translation>
    </message>
</context>
<context>
    <name>ClientSettings</name>
    <message>
        <source>Enable Client Auto Loggoff</source>
        <translation>İstemci otomatik oturum kapatmayı etkinleştir</translation>
    </message>
    <message>
        <source>Auto Loggoff Timeout (Minutes)</source>
        <translation>Otomatik oturum kapatma süresi (dakika)</translation>
    </message>
    <message>
        <source>Don't allow multiple connection for same user</source>
        <translation>Aynı kullanıcı için birden fazla bağlantıya izin verme</translation>
    </message>
    <message>
        <source>Enable user blacklist after 3 failed login attempts</source>
        <translation>3 başarısız giriş denemesinden sonra kullanıcıyı kara listeye al</translation>
    </message>
</context>
<context>
    <name>InformationTab</name>
    <message>
        <source>Total Used Database Size</source>
        <translation>Toplam Kullanılan Veritabanı Boyutu</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Sürüm:</translation>
    </message>
    <message>
        <source>Project:</source>
        <translation>Proje:</translation>
    </message>
    <message>
        <source>Configuration file:</source>
        <translation>Yapılandırma dosyası:</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Veritabanı:</translation>
    </message>
    <message>
        <source>Settings file:</source>
        <translation>Ayar dosyası:</translation>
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
        <translation>Yeni beyaz liste öğesi ekle</translation>
    </message>
    <message>
        <source>Add an IP Address to list</source>
        <translation>Listeye bir IP adresi ekle</translation>
    </message>
</context>
<context>
    <name>WhiteListConfiguration</name>
    <message>
        <source>Enable Whilte List Filtering. This will allow connections only from the specified IP adresses</source>
        <translation>Beyaz liste filtrelemesini etkinleştir. Yalnızca belirtilen IP adreslerinden gelen bağlantılara izin verilir</translation>
    </message>
    <message>
        <source>Update Item</source>
        <translation>Öğeyi Güncelle</translation>
    </message>
</context>
<context>
    <name>ControlTab</name>
    <message>
        <source>Debug Verbose</source>
        <translation>Ayrıntılı Hata Ayıklama</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Başlat</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Durdur</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Yeniden Başlat</translation>
    </message>
    <message>
        <source>Active Connections:</source>
        <translation>Aktif Bağlantılar:</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Temizle</translation>
    </message>
    <message>
        <source>Console</source>
        <translation>Konsol</translation>
    </message>
    <message>
        <source>Debug Output</source>
        <translation>Hata Ayıklama Çıktısı</translation>
    </message>
</context>
<context>
    <name>CoreApp</name>
    <message>
        <source>ini file found : </source>
        <translation>ini dosyası bulundu : </translation>
    </message>
    <message>
        <source>&lt; %1 &gt; project selected</source>
        <translation>&lt; %1 &gt; projesi seçildi</translation>
    </message>
    <message>
        <source>Preparing project database connection. Please wait...</source>
        <translation>Proje veritabanı bağlantısı hazırlanıyor. Lütfen bekleyin...</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Durum</translation>
    </message>
    <message>
        <source>Acknowledger</source>
        <translation>Onaylayan</translation>
    </message>
    <message>
        <source>Ack Message</source>
        <translation>Onay Mesajı</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>İstasyon</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Kanal</translation>
    </message>
    <message>
        <source>Class</source>
        <translation>Sınıf</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Ad</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Açıklama</translation>
    </message>
    <message>
        <source>Data Value</source>
        <translation>Veri Değeri</translation>
    </message>
    <message>
        <source>Tag Name</source>
        <translation>Etiket Adı</translation>
    </message>
    <message>
        <source>Event Time</source>
        <translation>Olay Zamanı</translation>
    </message>
    <message>
        <source>User List Loaded</source>
        <translation>Kullanıcı Listesi Yüklendi</translation>
    </message>
    <message>
        <source>Alarm List Loaded</source>
        <translation>Alarm Listesi Yüklendi</translation>
    </message>
    <message>
        <source>Generating channel definitions, wait for a while...</source>
        <translation>Kanal tanımları oluşturuluyor, lütfen bekleyin...</translation>
    </message>
    <message>
        <source>Channel List Loaded</source>
        <translation>Kanal Listesi Yüklendi</translation>
    </message>
    <message>
        <source>Tag List Loaded</source>
        <translation>Etiket Listesi Yüklendi</translation>
    </message>
    <message>
        <source>Cannot find project file. Clients cannot connect without a project file</source>
        <translation>Proje dosyası bulunamadı. İstemciler proje dosyası olmadan bağlanamaz</translation>
    </message>
    <message>
        <source>Project file ready for clients connections</source>
        <translation>Proje dosyası istemci bağlantıları için hazır</translation>
    </message>
    <message>
        <source>Cannot find requested file %1</source>
        <translation>İstenen dosya bulunamadı: %1</translation>
    </message>
    <message>
        <source>Remote IP</source>
        <translation>Uzak IP</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Kullanıcı</translation>
    </message>
    <message>
        <source>Session Key</source>
        <translation>Oturum Anahtarı</translation>
    </message>
    <message>
        <source>Last Msg Time</source>
        <translation>Son Mesaj Zamanı</translation>
    </message>
    <message>
        <source>Now it is time to clean old logs: %1</source>
        <translation>Eski kayıtları temizleme zamanı: %1</translation>
    </message>
    <message>
        <source>Cleaning old logs finished...</source>
        <translation>Eski kayıtların temizliği bitti...</translation>
    </message>
    <message>
        <source>Project Version Changed</source>
        <translation>Proje Sürümü Değişti</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start</source>
        <translation>Başlat</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Durdur</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Yeniden Başlat</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Çıkış</translation>
    </message>
    <message>
        <source>Select Conf File</source>
        <translation>Yapılandırma Dosyası Seç</translation>
    </message>
    <message>
        <source>Database Settings</source>
        <translation>Veritabanı Ayarları</translation>
    </message>
    <message>
        <source>Turkish</source>
        <translation>Türkçe</translation>
    </message>
    <message>
        <source>English</source>
        <translation>İngilizce</translation>
    </message>
    <message>
        <source>Report Manager</source>
        <translation>Rapor Yöneticisi</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Sunucu</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ayarlar</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Dil</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Araçlar</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Kontrol</translation>
    </message>
    <message>
        <source>Tag Monitor</source>
        <translation>Etiket İzleme</translation>
    </message>
    <message>
        <source>Driver Monitor</source>
        <translation>Sürücü İzleme</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>Alarmlar</translation>
    </message>
    <message>
        <source>Active Sessions</source>
        <translation>Aktif Oturumlar</translation>
    </message>
    <message>
        <source>White List</source>
        <translation>Beyaz Liste</translation>
    </message>
    <message>
        <source>Black List</source>
        <translation>Kara Liste</translation>
    </message>
    <message>
        <source>Client Settings</source>
        <translation>İstemci Ayarları</translation>
    </message>
    <message>
        <source>Redundancy Settings</source>
        <translation>Yedeklilik Ayarları</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Bilgi</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Sürüm:</translation>
    </message>
    <message>
        <source>Project:</source>
        <translation>Proje:</translation>
    </message>
    <message>
        <source>Configuration file:</source>
        <translation>Yapılandırma dosyası:</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Veritabanı:</translation>
    </message>
    <message>
        <source>Settings file:</source>
        <translation>Ayar dosyası:</translation>
    </message>
    <message>
        <source>Program:</source>
        <translation>Program:</translation>
    </message>
    <message>
        <source>S&amp;tart Server</source>
        <translation>Sunucuyu &amp;Başlat</translation>
    </message>
    <message>
        <source>St&amp;op Server</source>
        <translation>Sunucuyu &amp;Durdur</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Geri Yükle</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Çıkış</translation>
    </message>
    <message>
        <source>Server is not running...</source>
        <translation>Sunucu çalışmıyor...</translation>
    </message>
    <message>
        <source>%1 cannot start. Error: %2 </source>
        <translation>%1 başlatılamadı. Hata: %2 </translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Dosya Aç</translation>
    </message>
    <message>
        <source>Conf Files (*.ini)</source>
        <translation>Yapılandırma Dosyaları (*.ini)</translation>
    </message>
    <message>
        <source>&lt; %1 &gt; project conf selected </source>
        <translation>&lt; %1 &gt; proje yapılandırması seçildi </translation>
    </message>
    <message>
        <source>%1 SCADA Server</source>
        <translation>%1 SCADA Sunucusu</translation>
    </message>
    <message>
        <source> Would you like to exit server?</source>
        <translation> Sunucudan çıkmak istiyor musunuz?</translation>
    </message>
    <message>
        <source>Cannot save the language setting</source>
        <translation>Dil ayarı kaydedilemiyor</translation>
    </message>
    <message>
        <source>Language update will take effect after restart</source>
        <translation>Dil değişikliği yeniden başlatmadan sonra geçerli olacak</translation>
    </message>
</context>
<context>
    <name>ServerEngine</name>
    <message>
        <source>%1 Scada Server is running without client service: clients cannot connect</source>
        <translation>%1 Scada Sunucusu istemci servisi olmadan çalışıyor: istemciler bağlanamaz</translation>
    </message>
    <message>
        <source>Cannot read the project from the database: the running project is kept and the reload is tried again at the next version check</source>
        <translation>Proje veritabanından okunamıyor: çalışan proje korunuyor ve yeniden yükleme bir sonraki sürüm kontrolünde tekrar denenecek</translation>
    </message>
    <message>
        <source>Redundant Backup Mode: once started, this server watches its primary server %1 and takes over when it stops answering</source>
        <translation>Yedek Mod: başlatıldığında bu sunucu birincil sunucu %1 adresini izler ve cevap vermediğinde devralır</translation>
    </message>
    <message>
        <source>DB Server Init OK</source>
        <translation>Veritabanı Sunucusu Hazır</translation>
    </message>
    <message>
        <source>All Init Done</source>
        <translation>Tüm Hazırlıklar Tamamlandı</translation>
    </message>
    <message>
        <source>Cannot connect database. Server will not start!</source>
        <translation>Veritabanına bağlanılamıyor. Sunucu başlamayacak!</translation>
    </message>
    <message>
        <source>No project selected. Server will not start!</source>
        <translation>Proje seçilmedi. Sunucu başlamayacak!</translation>
    </message>
    <message>
        <source>Drivers and client service are not available. Server will not start!</source>
        <translation>Sürücüler ve istemci servisi mevcut değil. Sunucu başlamayacak!</translation>
    </message>
    <message>
        <source>Starting Scada Server : %1 </source>
        <translation>Scada Sunucusu Başlatılıyor : %1 </translation>
    </message>
    <message>
        <source>Shared memory init error.Close other server instances and kill all ModbusLink.exe instances from Task Manager.Then restart application.</source>
        <translation>Paylaşılan bellek hatası. Diğer sunucu örneklerini kapatın ve tüm ModbusLink süreçlerini sonlandırın. Sonra uygulamayı yeniden başlatın.</translation>
    </message>
    <message>
        <source>Client service cannot listen. Server will not start!</source>
        <translation>İstemci servisi dinleyemiyor. Sunucu başlamayacak!</translation>
    </message>
    <message>
        <source>%2 Scada Server is running on port: %1 </source>
        <translation>%2 Scada Sunucusu şu portta çalışıyor: %1 </translation>
    </message>
    <message>
        <source>Scada Server Stopped</source>
        <translation>Scada Sunucusu Durduruldu</translation>
    </message>
    <message>
        <source>Cannot load project info </source>
        <translation>Proje bilgisi yüklenemiyor </translation>
    </message>
    <message>
        <source>Loading components</source>
        <translation>Bileşenler yükleniyor</translation>
    </message>
    <message>
        <source>Loading components done</source>
        <translation>Bileşenler yüklendi</translation>
    </message>
    <message>
        <source>Server Stopping</source>
        <translation>Sunucu Durduruluyor</translation>
    </message>
    <message>
        <source>Shutting Down Server... % %1</source>
        <translation>Sunucu Kapatılıyor... % %1</translation>
    </message>
    <message>
        <source>Cannot save settings: %1</source>
        <translation>Ayarlar kaydedilemiyor: %1</translation>
    </message>
</context>
<context>
    <name>RedundancyController</name>
    <message>
        <source>No primary server address is set (PrimaryIP). Server will not start in backup mode!</source>
        <translation>Birincil sunucu adresi ayarlanmamış (PrimaryIP). Sunucu yedek modunda başlamayacak!</translation>
    </message>
    <message>
        <source>Redundancy heartbeat of %1 ms is not usable: %2 ms is used instead</source>
        <translation>%1 ms yedeklilik kalp atışı kullanılamaz: yerine %2 ms kullanılıyor</translation>
    </message>
    <message>
        <source>Redundancy Timeout of %1 s is shorter than two heartbeat periods (%2 ms each): the backup would take over between two answers of a live primary. %3 s is used instead</source>
        <translation>%1 sn yedeklilik zaman aşımı iki kalp atışı süresinden (her biri %2 ms) kısa: yedek, çalışan bir birincil sunucunun iki cevabı arasında devralabilirdi. Yerine %3 sn kullanılıyor</translation>
    </message>
    <message>
        <source>The primary server %1:%2 is this server's own listening address: after a takeover it would watch itself. Server will not start in backup mode!</source>
        <translation>Birincil sunucu %1:%2 bu sunucunun kendi dinleme adresi: devraldıktan sonra kendini izlerdi. Sunucu yedek modunda başlamayacak!</translation>
    </message>
    <message>
        <source>Server is on Redundant Backup Mode. Watching Primary server now...</source>
        <translation>Sunucu Yedek Modunda. Birincil sunucu izleniyor...</translation>
    </message>
    <message>
        <source>Primary Server is ALIVE...</source>
        <translation>Birincil Sunucu ÇALIŞIYOR...</translation>
    </message>
    <message>
        <source>Primary Server is DEAD...</source>
        <translation>Birincil Sunucu YANIT VERMİYOR...</translation>
    </message>
    <message>
        <source>Backup Server starting...</source>
        <translation>Yedek Sunucu başlatılıyor...</translation>
    </message>
    <message>
        <source>Backup Server started...</source>
        <translation>Yedek Sunucu başlatıldı...</translation>
    </message>
    <message>
        <source>Backup Server could not start. Watching Primary server again...</source>
        <translation>Yedek Sunucu başlatılamadı. Birincil sunucu yeniden izleniyor...</translation>
    </message>
    <message>
        <source>Primary Server is back again...</source>
        <translation>Birincil Sunucu geri döndü...</translation>
    </message>
    <message>
        <source>Switching to Primary Server...</source>
        <translation>Birincil Sunucuya geçiliyor...</translation>
    </message>
    <message>
        <source>Primary server %1 refuses this server's address: %2. A refusal is no answer: add this server to the primary's white list or take it off its black list</source>
        <translation>Birincil sunucu %1 bu sunucunun adresini reddediyor: %2. Ret bir cevap değildir: bu sunucuyu birincil sunucunun beyaz listesine ekleyin ya da kara listesinden çıkarın</translation>
    </message>
</context>
<context>
    <name>RedundantCom</name>
    <message>
        <source>the primary server closed the connection without answering</source>
        <translation>birincil sunucu cevap vermeden bağlantıyı kapattı</translation>
    </message>
</context>
<context>
    <name>RedundancySettings</name>
    <message>
        <source>Backup Server Settings</source>
        <translation>Yedek Sunucu Ayarları</translation>
    </message>
    <message>
        <source>PRIMARY SERVER</source>
        <translation>BİRİNCİL SUNUCU</translation>
    </message>
    <message>
        <source>BACKUP SERVER</source>
        <translation>YEDEK SUNUCU</translation>
    </message>
    <message>
        <source>The backup calls its primary on the client port (Connection/Port), on which both servers of the pair listen</source>
        <translation>Yedek sunucu birincil sunucuyu istemci portundan (Connection/Port) çağırır; çiftin iki sunucusu da bu portu dinler</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Primary Server IP</source>
        <translation>Birincil Sunucu IP</translation>
    </message>
    <message>
        <source>Redundancy Communication Port</source>
        <translation>Yedeklilik Haberleşme Portu</translation>
    </message>
    <message>
        <source>Redundant Server Activation Timeout (sec)</source>
        <translation>Yedek Sunucu Devreye Girme Zaman Aşımı (sn)</translation>
    </message>
    <message>
        <source>Heartbeat Period</source>
        <translation>Kalp Atışı Süresi</translation>
    </message>
    <message>
        <source>Redundancy Mode</source>
        <translation>Yedeklilik Modu</translation>
    </message>
    <message>
        <source>Changes take effect at the next start of the server.</source>
        <translation>Değişiklikler sunucunun bir sonraki başlatılışında geçerli olur.</translation>
    </message>
    <message>
        <source>A Timeout under two heartbeat periods would take over from a live primary: %1 s is used instead.</source>
        <translation>İki kalp atışından kısa bir zaman aşımı çalışan bir birincil sunucuyu devralırdı: yerine %1 sn kullanılır.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>If you &lt;b&gt;Minimise to tray&lt;/b&gt; , the server will keep running in the system tray.
To terminate the server click &lt;b&gt;Shutdown server&lt;/b&gt; </source>
        <translation>&lt;b&gt;Sistem tepsisine küçült&lt;/b&gt;ürseniz sunucu sistem tepsisinde çalışmaya devam eder.
Sunucuyu sonlandırmak için &lt;b&gt;Sunucuyu kapat&lt;/b&gt;a tıklayın </translation>
    </message>
    <message>
        <source>Minimise to tray</source>
        <translation>Sistem tepsisine küçült</translation>
    </message>
    <message>
        <source>Shutdown server</source>
        <translation>Sunucuyu kapat</translation>
    </message>
    <message>
        <source>     Cancel    </source>
        <translation>     İptal    </translation>
    </message>
    <message>
        <source>There is a server instance already running. Check system tray icon.</source>
        <translation>Çalışan bir sunucu örneği zaten var. Sistem tepsisi simgesini kontrol edin.</translation>
    </message>
    <message>
        <source>Loaded language file %1 </source>
        <translation>Dil dosyası yüklendi %1 </translation>
    </message>
    <message>
        <source>Language file %1 is not found</source>
        <translation>Dil dosyası %1 bulunamadı</translation>
    </message>
</context>
<context>
    <name>ScaFileProcessor</name>
    <message>
        <source>New Layer</source>
        <translation>Yeni Katman</translation>
    </message>
    <message>
        <source>New Layer_%1</source>
        <translation>Yeni Katman_%1</translation>
    </message>
</context>
</TS>
