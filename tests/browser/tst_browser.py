"""The browser screens in headless chromium against a real server on the demo
project: login, live values on the demo page, the device gone and back, a
write that reaches the simulator, the demo alarm acknowledged from the list, a trend of an hour,
the refusals of a read-only user, and a page with an item type nobody
knows. ZD_SCREENSHOTS=DIR writes screenshots of the running demo there."""

import argparse
import json
import os
import re
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browserfixture as fx  # noqa: E402

ODD_PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<ScadaFile>
 <ItemList>
  <Item>
   <ItemType>TextItem</ItemType>
   <ItemText>Still drawn</ItemText>
   <ItemPosX>20</ItemPosX>
   <ItemPosY>20</ItemPosY>
   <Properties Name="Caption" GroupId="-1" LayerId="1"/>
  </Item>
  <Item>
   <ItemType>HoloDisplay</ItemType>
   <Geometry X="20" Y="80" W="200" H="100" Rot="0" ZVAL="0" GZVAL="0"/>
   <Properties Name="Future" GroupId="-1" LayerId="1"/>
  </Item>
  <Item>
   <ItemType>ScadaObject</ItemType>
   <Geometry X="260" Y="80" W="160" H="60" Rot="0" ZVAL="1" GZVAL="0"/>
   <Properties Name="Temperature" GroupId="-1" LayerId="1" Uid="2001" Type="Label"/>
   <TagIDs tagID_label="2"/>
  </Item>
  <Item>
   <ItemType>TextItem</ItemType>
   <ItemText>On a hidden layer</ItemText>
   <ItemPosX>20</ItemPosX>
   <ItemPosY>300</ItemPosY>
   <Properties Name="Hidden" GroupId="-1" LayerId="2"/>
  </Item>
 </ItemList>
 <PageProperties>
  <pageName>Odd page</pageName>
  <fileName>odd.sca</fileName>
  <pageID>2</pageID>
  <customPageSize>1</customPageSize>
  <pageGeometry W="640" H="400"/>
  <layerOrder>1,Process,1,-1,-1;2,Spare,0,-1,-1;</layerOrder>
 </PageProperties>
</ScadaFile>
"""

ARGS = None
PLANT = None
SHOTS = os.environ.get('ZD_SCREENSHOTS')


def setUpModule():
    global PLANT
    PLANT = fx.Plant(ARGS.bin, ARGS.source)
    try:
        PLANT.start()
    except BaseException:
        PLANT.stop()
        raise


def tearDownModule():
    PLANT.stop()
    output = PLANT.output_at_stop
    if os.environ.get('ZD_E2E_VERBOSE'):
        print(output)
    # It stopped by itself, without a fault on the way (the sanitizer build
    # also reports leaks at exit, where Qt Script leaves 16 bytes: not a fault).
    if PLANT.server_exit is None or PLANT.server_exit < 0 \
            or 'ERROR: AddressSanitizer' in output or 'runtime error:' in output:
        raise AssertionError('the server ended with %s:\n%s' % (PLANT.server_exit, output[-5000:]))


class Screens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = fx.browser()

    @classmethod
    def tearDownClass(cls):
        fx.close_browser(cls.driver)

    def tearDown(self):
        # What the browser saw, when a test failed.
        outcome = getattr(self, '_outcome', None)
        result = getattr(outcome, 'result', None)
        if result and any(t is self for t, _ in result.errors + result.failures):
            print('\nURL', self.driver.current_url, '\nbrowser log:',
                  json.dumps(self.driver.get_log('browser'), indent=1)[-3000:],
                  '\nscreen:', self.driver.find_element(By.TAG_NAME, 'body').text[-1500:])

    def wait(self, timeout=fx.WAIT_S):
        return WebDriverWait(self.driver, timeout)

    def login(self, user, password):
        d = self.driver
        d.get(PLANT.url)
        d.delete_all_cookies()
        d.execute_script('sessionStorage.clear(); localStorage.clear();')
        d.get(PLANT.url)
        form = self.wait().until(EC.visibility_of_element_located((By.ID, 'login')))
        form.find_element(By.NAME, 'user').send_keys(user)
        form.find_element(By.NAME, 'password').send_keys(password)
        form.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()

    def login_to(self, user, password, route):
        """Logs in, waits for the first page, then opens the route."""
        self.login(user, password)
        self.wait().until(EC.url_contains('#/page/'))
        self.open(route)

    def open(self, route):
        self.driver.get(PLANT.url + route)
        self.driver.refresh()  # a hash change alone does not reload

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(SHOTS, name))

    def assert_no_script_errors(self):
        errors = [e for e in self.driver.get_log('browser') if e['level'] == 'SEVERE'
                  and 'favicon' not in e['message'] and '/api/' not in e['message']]
        self.assertEqual(errors, [])

    def test_wrong_password_shows_the_error(self):
        self.login('op', 'wrong')
        error = self.wait().until(EC.visibility_of_element_located((By.ID, 'login-error')))
        self.wait().until(lambda d: error.text.strip())
        self.assertFalse(self.driver.find_element(By.ID, 'login').get_attribute('hidden'))
        self.assertTrue(self.driver.find_element(By.ID, 'shell').get_attribute('hidden'))

    def test_communication_failure_is_shown(self):
        self.login_to('op', 'op-pw', '#/page/plant.sca')
        sine = self.wait().until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, 'svg.page .block [data-tag-id="2"]')))
        # Until the driver has the device's first answer, the value is a failure too.
        self.wait().until(lambda d: sine.get_attribute('data-comm-fail') is None)
        self.assertRegex(sine.text, r'^-?\d+(\.\d{3})?$')
        PLANT.stop_simulator()
        try:
            self.wait().until(lambda d: sine.get_attribute('data-comm-fail') == 'true')
            self.assertEqual(sine.text, 'No communication')
            gauge = self.driver.find_element(By.CSS_SELECTOR, '.gauge [data-tag-id="2"]')
            self.assertEqual(gauge.get_attribute('data-comm-fail'), 'true')
        finally:
            PLANT.start_simulator(PLANT.sim_port)
        # The device back, the values come back.
        self.wait(120).until(lambda d: sine.get_attribute('data-comm-fail') is None)
        self.assertRegex(sine.text, r'^-?\d+(\.\d{3})?$')

    def test_demo_page_shows_live_values_and_writes(self):
        self.login_to('op', 'op-pw', '#/page/plant.sca')
        sine = self.wait().until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, 'svg.page .block [data-tag-id="2"]')))
        # A reading with a fraction shows three decimals.
        fraction = re.compile(r'^-?\d+\.\d{3}$')
        self.wait().until(lambda d: fraction.match(sine.text))
        first = sine.text
        WebDriverWait(self.driver, 3).until(lambda d: sine.text != first)
        # Every kind of drawn item that shows a value has its tag.
        for selector in ('.gauge [data-tag-id="2"]', '.rtchart [data-tag-id="3"]',
                         '.block [data-tag-id="1"]'):
            self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, selector), selector)
        self.shot('web-page.png')

        # The setpoint block asks for the value, and the value reaches the register.
        setpoint = self.driver.find_element(By.CSS_SELECTOR, '[data-write-tag="6"]')
        self.assertIsNone(setpoint.get_attribute('aria-disabled'))
        setpoint.click()
        field = self.wait().until(EC.visibility_of_element_located((By.ID, 'ask-input')))
        field.clear()
        field.send_keys('42.5')
        self.driver.find_element(By.ID, 'ask-ok').click()
        fx.wait_for(lambda: abs(PLANT.holding_float(40001) - 42.5) < 1e-6, fx.WAIT_S,
                    'the written setpoint in the simulator')
        label = self.driver.find_element(By.CSS_SELECTOR, '.block [data-tag-id="6"]')
        self.wait().until(lambda d: label.text == '42.500')
        self.assert_no_script_errors()

    def test_read_only_user_cannot_write(self):
        self.login_to('viewer', 'view-pw', '#/page/plant.sca')
        setpoint = self.wait().until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, '[data-write-tag="6"]')))
        self.assertEqual(setpoint.get_attribute('aria-disabled'), 'true')
        before = PLANT.holding_float(40001)
        setpoint.click()
        self.assertFalse(self.driver.find_element(By.ID, 'ask').get_attribute('open'))
        # A write forged in the page, with the session's own token, is refused.
        status = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/write', {method: 'POST', headers: {'Content-Type': 'application/json',
                  'X-ZD-CSRF': sessionStorage.getItem('zd-csrf')},
                  body: JSON.stringify({id: 6, value: 99})}).then(r => done(r.status));""")
        self.assertEqual(status, 403)
        self.assertEqual(PLANT.holding_float(40001), before)

    def test_page_with_an_unknown_item_draws_the_rest(self):
        # Pages are read when asked for: this one only while this test runs,
        # so that the screenshots show the demo alone.
        odd = os.path.join(PLANT.project, 'pages', 'odd.sca')
        with open(odd, 'w') as f:
            f.write(ODD_PAGE)
        self.addCleanup(os.remove, odd)
        self.login_to('op', 'op-pw', '#/page/odd.sca')
        unknown = self.wait().until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, 'svg.page[data-page="odd.sca"] .unknown-item')))
        self.assertEqual(unknown.get_attribute('data-item-type'), 'HoloDisplay')
        self.assertIn('HoloDisplay', unknown.text)
        page = self.driver.find_element(By.CSS_SELECTOR, 'svg.page')
        self.assertIn('Still drawn', page.text)
        self.assertNotIn('On a hidden layer', page.text)
        value = page.find_element(By.CSS_SELECTOR, '[data-tag-id="2"]')
        self.wait().until(lambda d: value.text)

    def test_demo_alarm_is_acknowledged_from_the_list(self):
        self.login_to('op', 'op-pw', '#/alarms')
        # The sine passes 80 once a minute.
        row = WebDriverWait(self.driver, 120).until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, 'table.alarms tr[data-alarm-id="1"]')))
        self.assertIn('High temperature', row.text)
        badge = self.driver.find_element(By.ID, 'alarm-badge')
        self.assertTrue(badge.is_displayed())
        self.shot('web-alarms.png')
        row.find_element(By.XPATH, './/button[normalize-space()="Acknowledge"]').click()
        field = self.wait().until(EC.visibility_of_element_located((By.ID, 'ask-input')))
        field.send_keys('checked in the browser')
        self.driver.find_element(By.ID, 'ask-ok').click()
        fx.wait_for(lambda: PLANT.log_value(
            "SELECT count(*) FROM alarm_log WHERE alarm_id = 1 AND actType = 2") == 1,
            fx.WAIT_S, 'the acknowledgement in the alarm log')
        fx.wait_for(lambda: PLANT.log_value(
            "SELECT state_desc FROM event_log WHERE event_desc = 'AlarmAcknowlege' "
            "AND user_name = 'op'") == 'Alarm id 1 Acknowledged', fx.WAIT_S, 'the event')
        # The text is kept with the alarm while it is active (the row goes when it recovers).
        self.assertIn(PLANT.log_value("SELECT ackmessage FROM aalm_table WHERE alarm_id = 1"),
                      ('checked in the browser', None))
        self.wait().until(lambda d: 'Acknowledge' not in d.find_element(
            By.CSS_SELECTOR, 'table.alarms').text.replace('Acknowledged', ''))
        # The log has it, in the history of the last day.
        self.open('#/history')
        self.wait().until(lambda d: 'High temperature' in d.find_element(
            By.CSS_SELECTOR, 'table.history').text)

    def test_trend_of_an_hour_shows_points(self):
        self.login_to('op', 'op-pw', '#/trend?ids=2,4')
        chart = self.wait().until(EC.presence_of_element_located((By.CSS_SELECTOR, 'svg.trend')))
        self.wait().until(lambda d: int(chart.get_attribute('data-points')) > 10)
        self.assertEqual(len(chart.find_elements(By.CSS_SELECTOR, 'polyline')), 2)
        # The live values follow: more points come.
        seen = int(chart.get_attribute('data-points'))
        self.wait().until(lambda d: int(chart.get_attribute('data-points')) > seen)
        csv = self.driver.find_element(By.CSS_SELECTOR, 'a[download]').get_attribute('href')
        self.assertIn('format=csv', csv)
        # Zoomed in to the minutes this server has run.
        for _ in range(6):
            self.driver.find_element(By.XPATH, '//button[text()="Zoom in"]').click()
        self.wait().until(EC.url_contains('span=60000'))
        self.wait().until(lambda d: int(chart.get_attribute('data-points')) > 0)
        self.shot('web-trend.png')

    def test_tablet_width_and_turkish(self):
        d = self.driver
        d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': 768, 'height': 1024, 'deviceScaleFactor': 1, 'mobile': True})
        self.addCleanup(d.execute_cdp_cmd, 'Emulation.setDeviceMetricsOverride', {
            'width': 1280, 'height': 800, 'deviceScaleFactor': 1, 'mobile': False})
        self.login('op', 'op-pw')
        self.wait().until(EC.url_contains('#/page/'))
        page = self.wait().until(EC.presence_of_element_located((By.CSS_SELECTOR, 'svg.page')))
        # The page fits the width; the side bar folds into the menu.
        self.assertLessEqual(page.rect['x'] + page.rect['width'], 768)
        alarms = d.find_element(By.ID, 'nav-alarms')
        self.assertFalse(alarms.is_displayed())
        menu = d.find_element(By.ID, 'menu')
        menu.click()
        self.wait().until(EC.visibility_of(alarms))
        # The keyboard reaches the views, and the language switches in place.
        alarms.send_keys(Keys.ENTER)
        self.wait().until(EC.url_contains('#/alarms'))
        menu.click()
        d.find_element(By.CSS_SELECTOR, '#sidebar button.lang').click()
        self.wait().until(lambda d: d.find_element(By.CSS_SELECTOR, 'main h1').text == 'Alarmlar')
        self.assertEqual(d.find_element(By.ID, 'logout').get_attribute('textContent'), 'Çıkış')
        menu.click()
        d.find_element(By.CSS_SELECTOR, '#sidebar button.lang').click()
        self.wait().until(lambda d: d.find_element(By.CSS_SELECTOR, 'main h1').text == 'Alarms')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--source', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
