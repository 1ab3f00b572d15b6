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
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'tests', 'browser'))
import browserfixture as fx  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ITEMS = 1000
COLUMNS = 40


def load_page():
    items = []
    for i in range(ITEMS):
        x, y = 10 + (i % COLUMNS) * 60, 10 + (i // COLUMNS) * 30
        items.append(
            '<Item><ItemType>ScadaObject</ItemType>'
            '<Geometry X="%d" Y="%d" W="56" H="26" Rot="0" ZVAL="1" GZVAL="0"/>'
            '<Properties Name="v%d" GroupId="-1" LayerId="1" Uid="%d" Type="Label"/>'
            '<TagIDs tagID_label="%d"/><labelStyleSheet>font: 11px "Arial";</labelStyleSheet>'
            '<limitsActive>1</limitsActive><lowLimit>0</lowLimit><highLimit>1000000</highLimit>'
            '</Item>' % (x, y, i, 10000 + i, i))
    return ('<?xml version="1.0" encoding="UTF-8"?><ScadaFile><ItemList>' + ''.join(items)
            + '</ItemList><PageProperties><pageName>Load</pageName><fileName>load.sca</fileName>'
            '<pageID>1</pageID><customPageSize>1</customPageSize>'
            '<pageGeometry W="%d" H="%d"/></PageProperties></ScadaFile>'
            % (20 + COLUMNS * 60, 20 + (ITEMS // COLUMNS) * 30))


def load_project(plant):
    tags = ''.join(
        '<Tag><Name>t%d</Name><KanalName>Load</KanalName><Kanal_Id>1</Kanal_Id>'
        '<VariableAddress>%d</VariableAddress><VariableType>2</VariableType><Id>%d</Id>'
        '<IsLogging>0</IsLogging><Enabled>1</Enabled></Tag>' % (i, i, i) for i in range(ITEMS))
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
    """The renderer processes among chromium's, by their command line."""
    found = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                cmd = f.read().split(b'\0')
        except OSError:
            continue
        if cmd and cmd[0].endswith(b'chromium') and b'--type=renderer' in cmd \
                and any(b'zd-chromium-' in c for c in cmd):
            found.append(int(pid))
    return found


def login(driver, url, user, password):
    driver.get(url)
    form = WebDriverWait(driver, fx.WAIT_S).until(
        EC.visibility_of_element_located((By.ID, 'login')))
    form.find_element(By.NAME, 'user').send_keys(user)
    form.find_element(By.NAME, 'password').send_keys(password)
    form.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
    WebDriverWait(driver, fx.WAIT_S).until(EC.url_contains('#/page/'))


MEASURE = """
const seconds = arguments[0], done = arguments[arguments.length - 1];
let frames = 0, changes = 0, worst = 0, last = performance.now();
const observer = new MutationObserver((list) => { changes += list.length; });
document.querySelectorAll('svg.page [data-tag-id]').forEach((e) =>
    observer.observe(e, {childList: true, characterData: true, subtree: true}));
const end = performance.now() + seconds * 1000;
function frame(now) {
  frames++; worst = Math.max(worst, now - last); last = now;
  if (now < end) requestAnimationFrame(frame);
  else { observer.disconnect(); done({frames, changes, worst, seconds}); }
}
requestAnimationFrame(frame);
"""


def bench_load(args):
    plant = fx.Plant(args.bin, args.source)
    load = None
    driver = None
    try:
        load_project(plant)
        load = subprocess.Popen(
            [os.path.join(args.bin, 'bench_e2e_load'), '--tags', str(ITEMS), '--per-second', '10',
             '--seconds', str(args.seconds + 120)], env=plant.env, stdout=subprocess.DEVNULL)
        driver = fx.browser()
        login(driver, plant.url, 'op', 'op-pw')
        WebDriverWait(driver, fx.WAIT_S).until(lambda d: len(d.find_elements(
            By.CSS_SELECTOR, 'svg.page [data-tag-id]')) == ITEMS)
        # Values flowing in every label before the measurement.
        WebDriverWait(driver, fx.WAIT_S).until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('svg.page [data-tag-id]')]"
            ".every((e) => /^-?\\d+$/.test(e.textContent));"))
        time.sleep(2)
        pids = renderers(driver.service.process.pid)
        before = {p: cpu_ticks(p) for p in pids}
        t0 = time.monotonic()
        result = driver.execute_async_script(MEASURE, args.seconds)
        elapsed = time.monotonic() - t0
        used = sum(cpu_ticks(p) - before[p] for p in pids if os.path.exists('/proc/%d' % p))
        hz = os.sysconf('SC_CLK_TCK')
        print('bench_browser: %d live labels, %d tags changing 10 times a second:'
              % (ITEMS, ITEMS))
        print('  frames per second %.1f (longest frame %.0f ms)'
              % (result['frames'] / result['seconds'], result['worst']))
        print('  value changes drawn per second %.0f' % (result['changes'] / result['seconds']))
        print('  renderer CPU %.0f %% of one core (%d renderer processes)'
              % (100.0 * used / hz / elapsed, len(pids)))
    finally:
        if driver:
            fx.close_browser(driver)
        if load and load.poll() is None:
            load.terminate()
            load.wait()
        plant.stop()


PAINT = """
const done = arguments[arguments.length - 1];
function check() {
  const labels = document.querySelectorAll('svg.page .block [data-tag-id="2"]');
  if (labels.length && labels[0].textContent) {
    const paint = {};
    performance.getEntriesByType('paint').forEach((e) => { paint[e.name] = e.startTime; });
    done({drawn: performance.now(), paint});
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
