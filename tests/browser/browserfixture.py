"""Real processes for the browser tests: zd-modbus-sim, the demo project made
with zd-project, zuziriderazu -headless -start with its web API on a free
port, and chromium (headless) under chromium-driver."""

import os
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import tempfile
import time
from xml.etree import ElementTree

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

WAIT_S = 60


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    """Polls predicate (bounded); its last true value, or AssertionError."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.1)


class Plant:
    """The demo project of scripts/run.sh on a simulator and ports of this run."""

    def __init__(self, bin_dir, source_dir):
        self.bin = bin_dir
        self.source = source_dir
        self.root = tempfile.mkdtemp(prefix='zd-browser-')
        self.project = os.path.join(self.root, 'project')
        self.env = dict(os.environ)
        for sub in ('tmp', 'config'):
            os.makedirs(os.path.join(self.root, sub))
        self.env.update(TMPDIR=os.path.join(self.root, 'tmp'),
                        XDG_CONFIG_HOME=os.path.join(self.root, 'config'),
                        ZD_INSTANCE_PORT=str(free_port()))
        for key in ('QT_LOGGING_RULES', 'NOTIFY_SOCKET'):
            self.env.pop(key, None)
        self.sim = None
        self.server = None
        self.server_exit = None
        self.output_at_stop = ''
        self.out_path = os.path.join(self.root, 'server.out')
        self.web_port = free_port()

    def tool(self, *args):
        subprocess.run([os.path.join(self.bin, 'zd-project')] + list(args), env=self.env,
                       check=True, stdout=subprocess.DEVNULL, timeout=WAIT_S)

    def start_simulator(self, port=0):
        """zd-modbus-sim with the values scripts/run.sh gives the demo."""
        log = open(os.path.join(self.root, 'sim.out'), 'w+')
        self.sim = subprocess.Popen(
            [os.path.join(self.bin, 'zd-modbus-sim'), '--port', str(port), '--set',
             '40001=Float32:12.5', '--set', '40003=UInt32:1500'],
            env=self.env, stdout=log, stderr=subprocess.STDOUT)

        def sim_port():
            log.seek(0)
            m = re.search(r'listening on \S+ port (\d+)', log.read())
            return m and int(m.group(1))
        self.sim_port = wait_for(sim_port, WAIT_S, 'the simulator')
        log.close()

    def stop_simulator(self):
        self.sim.terminate()
        self.sim.wait(WAIT_S)

    def start(self):
        self.start_simulator()

        # The demo project on this run's simulator; a write of the setpoint
        # (tag 6) needs write right bit 2, which "viewer" lacks.
        doc = ElementTree.parse(os.path.join(self.source, 'demo', 'demo-project.xml'))
        doc.find('.//Channel/ServerPORT').text = str(self.sim_port)
        for tag in doc.iter('Tag'):
            if tag.findtext('Id') == '6':
                tag.find('WriteRight1').text = '4'
        demo = os.path.join(self.root, 'demo.xml')
        doc.write(demo, encoding='UTF-8', xml_declaration=True)
        self.tool('create', self.project, '--name', 'demo')
        self.tool('import', self.project, demo)
        pages = os.path.join(self.project, 'pages')
        os.makedirs(pages, exist_ok=True)
        shutil.copy(os.path.join(self.source, 'demo', 'pages', 'plant.sca'), pages)
        self.tool('pack', self.project)
        self.tool('user', self.project, 'op', '--password', 'op-pw', '--rights', '-1',
                  '--alarms', 'all')
        self.tool('user', self.project, 'viewer', '--password', 'view-pw', '--rights', '1',
                  '--alarms', 'all')
        self.tool('settings', self.project, 'Connection/Port=%d' % free_port(),
                  'Web/Listen=127.0.0.1:%d' % self.web_port)
        self.out = open(self.out_path, 'w+')
        self.server = subprocess.Popen(
            [os.path.join(self.bin, 'zuziriderazu'), '-headless', '-dir', self.project, '-start'],
            env=self.env, stdout=self.out, stderr=subprocess.STDOUT)

        def listening():
            if self.server.poll() is not None:
                raise AssertionError('the server ended:\n' + self.output()[-3000:])
            return 'Web API listening' in self.output()
        wait_for(listening, WAIT_S, 'the web API')
        self.url = 'https://127.0.0.1:%d/' % self.web_port

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def stop(self):
        self.server_exit = None
        if self.server:
            if self.server.poll() is None:
                self.server.terminate()
                try:
                    self.server.wait(WAIT_S)
                except subprocess.TimeoutExpired:
                    self.server.kill()
                    self.server.wait()
            # Killed after the time-out: negative, as a signal's end is.
            self.server_exit = self.server.returncode
            self.output_at_stop = self.output()
        if self.sim and self.sim.poll() is None:
            self.sim.terminate()
            self.sim.wait(WAIT_S)
        if getattr(self, 'out', None):
            self.out.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def log_value(self, sql):
        db = sqlite3.connect(os.path.join(self.project, 'demo_logs.db'), timeout=30)
        try:
            row = db.execute(sql).fetchone()
            return row[0] if row else None
        finally:
            db.close()

    def holding_float(self, address):
        """A Float32 of the simulator's holding registers (40001 is offset 0)."""
        with socket.create_connection(('127.0.0.1', self.sim_port), timeout=10) as s:
            s.sendall(struct.pack('>HHHBBHH', 1, 0, 6, 1, 3, address - 40001, 2))
            answer = b''
            while len(answer) < 13:
                chunk = s.recv(13 - len(answer))
                if not chunk:
                    raise AssertionError('the simulator closed the connection')
                answer += chunk
        return struct.unpack('>f', answer[9:13])[0]


def browser(width=1280, height=800):
    """Headless chromium under chromium-driver, with a profile of its own."""
    profile = tempfile.mkdtemp(prefix='zd-chromium-')
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for arg in ('--headless=new', '--no-sandbox', '--disable-gpu',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
                # The server's own certificate, on the loopback address only.
                '--ignore-certificate-errors', '--autoplay-policy=no-user-gesture-required',
                '--window-size=%d,%d' % (width, height), '--user-data-dir=' + profile):
        options.add_argument(arg)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver', port=free_port()),
                              options=options)
    # The page's own size, whatever the window's frame takes.
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
    driver.set_page_load_timeout(WAIT_S)
    driver.set_script_timeout(WAIT_S)
    driver.zd_profile = profile
    return driver


def close_browser(driver):
    profile = driver.zd_profile
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
