"""The browser screens under load, in headless chromium against real servers:

1. a page of 1,000 live labels whose tags change 10 times a second
   (bench_e2e_load: 10,000 changes a second into the server): frames per
   second (requestAnimationFrame), value changes drawn per second, and the
   CPU time of the page's renderer process, over SECONDS;
2. the demo page (scripts/run.sh's project on zd-modbus-sim): first paint and
   first contentful paint (performance API), and the time until the page is
   drawn with its live values, opened afresh 5 times, logged in.

  bench/browser/bench_browser.sh [SECONDS]   (builds, then runs this)
"""

import argparse
import base64
import os
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'tests', 'browser'))
import browserfixture as fx  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ITEMS = 1000
COLUMNS = 40
# Each block binds ten tags: its label, text colour, mask colour and
# opacity, rotation, width, height and image (tags 0 to 7999, values below
# 40), and its position (tags 8000 to 9999, values below 1200).
SLOTS = ['label', 'txtColor', 'maskColor', 'maskOpac', 'rotAng', 'width', 'height', 'image',
         'posx', 'posy']
TAGS = ITEMS * len(SLOTS)


def png(rgb, size=16):
    """A plain square of one colour as PNG, the usual form of a component image."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    rows = b''.join(b'\0' + bytes(rgb) * size for _ in range(size))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def load_page():
    items = []
    for i in range(ITEMS):
        x, y = 10 + (i % COLUMNS) * 60, 10 + (i // COLUMNS) * 30
        tags = ' '.join('tagID_%s="%d"' % (slot, k * ITEMS + i) for k, slot in enumerate(SLOTS))
        items.append(
            '<Item><ItemType>ScadaObject</ItemType>'
            '<Geometry X="%d" Y="%d" W="56" H="26" Rot="0" ZVAL="1" GZVAL="0"/>'
            '<Properties Name="v%d" GroupId="-1" LayerId="1" Uid="%d" Type="Label"/>'
            '<TagIDs %s/><componentUid>bench</componentUid>'
            '<labelStyleSheet>font: 11px "Arial";</labelStyleSheet>'
            '<limitsActive>1</limitsActive><lowLimit>5</lowLimit><highLimit>35</highLimit>'
            '</Item>' % (x, y, i, 10000 + i, tags))
    items = [i.replace('bench', os.environ.get('ZD_BENCH_COMPONENT', 'bench')) for i in items]
    return ('<?xml version="1.0" encoding="UTF-8"?><ScadaFile><ItemList>' + ''.join(items)
            + '</ItemList><PageProperties><pageName>Load</pageName><fileName>load.sca</fileName>'
            '<pageID>1</pageID><customPageSize>1</customPageSize>'
            '<pageGeometry W="1300" H="1300"/></PageProperties></ScadaFile>')


def load_project(plant):
    tags = ''.join(
        '<Tag><Name>t%d</Name><KanalName>Load</KanalName><Kanal_Id>1</Kanal_Id>'
        '<VariableAddress>%d</VariableAddress><VariableType>2</VariableType><Id>%d</Id>'
        '<IsLogging>0</IsLogging><Enabled>1</Enabled></Tag>' % (i, i, i) for i in range(TAGS))
    xml = os.path.join(plant.root, 'load.xml')
    with open(xml, 'w') as f:
        f.write('<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>1</Id>'
                '<ProtokolType>1</ProtokolType><Enabled>1</Enabled></Channel></ChannelList>'
                '<TagList>' + tags + '</TagList></CTDefinitions>')
    plant.tool('create', plant.project, '--name', 'demo')
    plant.tool('import', plant.project, xml)
    os.makedirs(os.path.join(plant.project, 'pages'))
    with open(os.path.join(plant.project, 'pages', 'load.sca'), 'w') as f:
        f.write(load_page())
    os.makedirs(os.path.join(plant.project, 'components'), exist_ok=True)
    with open(os.path.join(plant.project, 'components', 'bench.comx'), 'w') as f:
        f.write('<Component><Name>Lamp</Name><Category>Bench</Category><DefaultWidth>56'
                '</DefaultWidth><DefaultHeight>26</DefaultHeight><Uid>bench</Uid><ImageList>'
                + ''.join('<ImageData Suffix="png" Index="%d">%s</ImageData>'
                          % (n, base64.b64encode(png(c)).decode())
                          for n, c in enumerate(((44, 160, 44), (214, 39, 40))))
                + '</ImageList></Component>')
    plant.tool('user', plant.project, 'op', '--password', 'op-pw', '--rights', '-1')
    plant.tool('settings', plant.project, 'Connection/Port=%d' % fx.free_port(),
               'Web/Listen=127.0.0.1:%d' % plant.web_port, 'Metrics/Listen=')
    plant.out = open(plant.out_path, 'w+')
    plant.server = subprocess.Popen(
        [os.path.join(plant.bin, 'zuziriderazu'), '-headless', '-dir', plant.project, '-start'],
        env=plant.env, stdout=plant.out, stderr=subprocess.STDOUT)
    fx.wait_for(lambda: 'Web API listening' in plant.output(), fx.WAIT_S, 'the web API')
    plant.url = 'https://127.0.0.1:%d/' % plant.web_port


def cpu_ticks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def renderers(driver_pid):
    """The renderer processes of the chromium that chromium-driver started."""
    parents = {}
    commands = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % pid) as f:
                parents[int(pid)] = int(f.read().rsplit(')', 1)[1].split()[1])
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                commands[int(pid)] = f.read()
        except OSError:
            continue

    def under_driver(pid):
        while pid > 1:
            if pid == driver_pid:
                return True
            pid = parents.get(pid, 0)
        return False
    return [pid for pid, cmd in commands.items()
            if b'--type=renderer' in cmd and under_driver(pid)]


def login(driver, url, user, password):
    driver.get(url)
    form = WebDriverWait(driver, fx.WAIT_S).until(
        EC.visibility_of_element_located((By.ID, 'login')))
    form.find_element(By.NAME, 'user').send_keys(user)
    form.find_element(By.NAME, 'password').send_keys(password)
    form.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
    WebDriverWait(driver, fx.WAIT_S).until(EC.url_contains('#/page/'))


# Frames, without anything else in the page that the screens do not do.
MEASURE = """
const seconds = arguments[0], done = arguments[arguments.length - 1];
let frames = 0, worst = 0, last = performance.now();
const end = performance.now() + seconds * 1000;
function frame(now) {
  frames++; worst = Math.max(worst, now - last); last = now;
  if (now < end) requestAnimationFrame(frame);
  else done({frames, worst, seconds});
}
requestAnimationFrame(frame);
"""

# Then, apart, how many changes reach the drawing (a MutationObserver costs
# time of its own).
COUNT = """
const seconds = arguments[0], done = arguments[arguments.length - 1];
let changes = 0;
const observer = new MutationObserver((list) => { changes += list.length; });
observer.observe(document.querySelector('svg.page'),
    {childList: true, characterData: true, attributes: true, subtree: true});
setTimeout(() => { observer.disconnect(); done(changes / seconds); }, seconds * 1000);
"""


def bench_load(args):
    plant = fx.Plant(args.bin, args.source)
    loads = []
    driver = None
    try:
        load_project(plant)
        loads = [subprocess.Popen(
            [os.path.join(args.bin, 'bench_e2e_load'), '--first', str(first), '--tags', str(n),
             '--modulo', str(modulo), '--seconds', str(args.seconds + 120)],
            env=plant.env, stdout=subprocess.DEVNULL)
            for first, n, modulo in ((0, 8 * ITEMS, 40), (8 * ITEMS, 2 * ITEMS, 1200))]
        driver = fx.browser()
        login(driver, plant.url, 'op', 'op-pw')
        WebDriverWait(driver, fx.WAIT_S).until(lambda d: len(d.find_elements(
            By.CSS_SELECTOR, 'svg.page [data-tag-id]')) == ITEMS)
        # Values flowing in every label before the measurement.
        WebDriverWait(driver, fx.WAIT_S).until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('svg.page [data-tag-id]')]"
            ".every((e) => /^\\d+$/.test(e.textContent));"))
        time.sleep(2)
        pids = renderers(driver.service.process.pid)
        before = {p: cpu_ticks(p) for p in pids}
        t0 = time.monotonic()
        result = driver.execute_async_script(MEASURE, args.seconds)
        elapsed = time.monotonic() - t0
        used = sum(cpu_ticks(p) - before[p] for p in pids if os.path.exists('/proc/%d' % p))
        changes = driver.execute_async_script(COUNT, 10)
        hz = os.sysconf('SC_CLK_TCK')
        print('bench_browser: %d live blocks of %d tags each, %d tags changing every second:'
              % (ITEMS, len(SLOTS), TAGS))
        print('  frames per second %.1f (longest frame %.0f ms)'
              % (result['frames'] / result['seconds'], result['worst']))
        print('  changes to the drawing per second %.0f (text and attributes)'
              % changes)
        print('  renderer CPU %.0f %% of one core (%d renderer processes)'
              % (100.0 * used / hz / elapsed, len(pids)))
    finally:
        if driver:
            fx.close_browser(driver)
        for load in loads:
            if load.poll() is None:
                load.terminate()
                load.wait()
        plant.stop()


PAINT = """
const done = arguments[arguments.length - 1];
function check() {
  const labels = document.querySelectorAll('svg.page .block [data-tag-id="2"]');
  if (labels.length && labels[0].textContent) {
    const paint = {};
    const drawn = performance.now();
    // The paint entries of the frame that showed it come a frame later.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      performance.getEntriesByType('paint').forEach((e) => { paint[e.name] = e.startTime; });
      done({drawn, paint});
    }));
  } else requestAnimationFrame(check);
}
check();
"""


def bench_demo(args):
    plant = fx.Plant(args.bin, args.source)
    driver = None
    try:
        plant.start()
        driver = fx.browser()
        login(driver, plant.url, 'op', 'op-pw')
        rows = []
        for _ in range(5):
            driver.get('about:blank')
            driver.get(plant.url + '#/page/plant.sca')
            rows.append(driver.execute_async_script(PAINT))
        print('bench_browser: the demo page, logged in, opened 5 times (ms from navigation):')
        for name, key in (('first paint', 'first-paint'),
                          ('first contentful paint', 'first-contentful-paint')):
            values = sorted(r['paint'].get(key, float('nan')) for r in rows)
            print('  %s median %.0f, worst %.0f' % (name, values[2], values[4]))
        drawn = sorted(r['drawn'] for r in rows)
        print('  page drawn with live values median %.0f, worst %.0f' % (drawn[2], drawn[4]))
    finally:
        if driver:
            fx.close_browser(driver)
        plant.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--seconds', type=int, default=30)
    args = parser.parse_args()
    print('bench_browser: load average before %s' % open('/proc/loadavg').read().strip())
    bench_demo(args)
    bench_load(args)
    print('bench_browser: load average after %s' % open('/proc/loadavg').read().strip())


if __name__ == '__main__':
    main()
