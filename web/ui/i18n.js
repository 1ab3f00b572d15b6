// English texts with their Turkish translation beside them; the choice is
// kept in the browser.
const texts = {
  title: ['SCADA server', 'SCADA sunucusu'],
  user: ['User', 'Kullanıcı'],
  password: ['Password', 'Parola'],
  login: ['Log in', 'Giriş'],
  logout: ['Log out', 'Çıkış'],
  language: ['Türkçe', 'English'],
  menu: ['Menu', 'Menü'],
  pages: ['Pages', 'Sayfalar'],
  views: ['Views', 'Görünümler'],
  alarms: ['Alarms', 'Alarmlar'],
  history: ['Alarm history', 'Alarm geçmişi'],
  trend: ['Trend', 'Trend'],
  mute: ['Mute', 'Sesi kapat'],
  unmute: ['Sound on', 'Sesi aç'],
  cancel: ['Cancel', 'İptal'],
  write: ['Write', 'Yaz'],
  writeTo: ['Write a new value to %1 (now %2):', '%1 için yeni değer (şu an %2):'],
  written: ['Written: %1 = %2', 'Yazıldı: %1 = %2'],
  noRight: ['You may not write this value', 'Bu değeri yazma yetkiniz yok'],
  commFail: ['No communication', 'İletişim yok'],
  invalid: ['Invalid', 'Geçersiz'],
  connected: ['Live', 'Canlı'],
  disconnected: ['Connection lost, retrying…', 'Bağlantı koptu, yeniden deneniyor…'],
  loading: ['Loading…', 'Yükleniyor…'],
  notDrawn: ['%1 (not shown here)', '%1 (burada gösterilmiyor)'],
  noPages: ['No pages', 'Sayfa yok'],
  class: ['Class', 'Sınıf'],
  name: ['Name', 'Ad'],
  tag: ['Tag', 'Etiket'],
  value: ['Value', 'Değer'],
  triggered: ['Triggered', 'Tetiklenme'],
  acknowledged: ['Acknowledged', 'Onaylanma'],
  state: ['State', 'Durum'],
  acknowledge: ['Acknowledge', 'Onayla'],
  ackText: ['Acknowledge alarm %1 with a text:', '%1 alarmını bir açıklama ile onaylayın:'],
  stateActive: ['Active', 'Etkin'],
  stateAcked: ['Acknowledged', 'Onaylandı'],
  stateRecovered: ['Recovered', 'Düzeldi'],
  noAlarms: ['No active alarms', 'Etkin alarm yok'],
  newAlarm: ['New alarm', 'Yeni alarm'],
  from: ['From', 'Başlangıç'],
  to: ['To', 'Bitiş'],
  show: ['Show', 'Göster'],
  previous: ['Previous', 'Önceki'],
  next: ['Next', 'Sonraki'],
  pageN: ['Page %1', 'Sayfa %1'],
  time: ['Time', 'Zaman'],
  event: ['Event', 'Olay'],
  tags: ['Tags', 'Etiketler'],
  last1h: ['Last hour', 'Son 1 saat'],
  last8h: ['Last 8 hours', 'Son 8 saat'],
  last1d: ['Last day', 'Son 1 gün'],
  range: ['From–to', 'Aralık'],
  zoomIn: ['Zoom in', 'Yakınlaştır'],
  zoomOut: ['Zoom out', 'Uzaklaştır'],
  panLeft: ['Earlier', 'Önce'],
  panRight: ['Later', 'Sonra'],
  follow: ['Follow live values', 'Canlı değerleri izle'],
  csv: ['Export CSV', 'CSV olarak indir'],
  points: ['%1 points', '%1 nokta'],
  chooseTags: ['Choose tags to draw.', 'Çizilecek etiketleri seçin.'],
  error: ['Error: %1', 'Hata: %1'],
};

let lang = localStorage.getItem('zd-lang') === 'tr' ? 1 : 0;

export function t(key, ...args) {
  const entry = texts[key];
  let s = entry ? entry[lang] : key;
  args.forEach((a, i) => { s = s.replace('%' + (i + 1), String(a)); });
  return s;
}

export function language() { return lang ? 'tr' : 'en'; }

export function toggleLanguage() {
  lang = 1 - lang;
  localStorage.setItem('zd-lang', language());
  translate(document);
}

// Elements with data-i18n="key" get the text of their key.
export function translate(root) {
  document.documentElement.lang = language();
  root.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
}
