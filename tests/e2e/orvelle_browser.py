#!/usr/bin/python3
"""Drives headless Chromium over the DevTools protocol through the configuration pages' general
page and prints what it saw as one JSON object. The digest login is answered through
Fetch.authRequired; status calls are counted from Network events; a PNG per tab is saved."""
import argparse
import asyncio
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import websockets


class Browser:
    def __init__(self, chromium, user, password):
        self.chromium, self.user, self.password = chromium, user, password
        self.profile = tempfile.mkdtemp(prefix="orvelle-chromium-")
        self.next_id = 0
        self.pending = {}
        self.events = asyncio.Queue()
        self.rpc_calls = 0
        self.progress_calls = 0
        self.auth_asked = 0
        self.session = None

    async def start(self):
        args = [self.chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        while not (os.path.exists(port_file) and len(open(port_file).read().split("\n")) >= 2):
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("chromium did not start")
            await asyncio.sleep(0.1)
        port, path = open(port_file).read().split("\n")[:2]
        self.ws = await websockets.connect("ws://127.0.0.1:%s%s" % (port, path), max_size=None)
        self.reader = asyncio.ensure_future(self.read())
        target = await self.call("Target.createTarget", {"url": "about:blank"}, browser=True)
        attached = await self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                                   browser=True)
        self.session = attached["sessionId"]
        await self.call("Page.enable")
        await self.call("Network.enable")
        await self.call("Fetch.enable", {"handleAuthRequests": True, "patterns": [{"urlPattern": "*"}]})

    async def read(self):
        async for text in self.ws:
            message = json.loads(text)
            if "id" in message and message["id"] in self.pending:
                self.pending.pop(message["id"]).set_result(message)
                continue
            method = message.get("method", "")
            params = message.get("params", {})
            if method == "Fetch.requestPaused":
                asyncio.ensure_future(self.call("Fetch.continueRequest", {"requestId": params["requestId"]}))
            elif method == "Fetch.authRequired":
                self.auth_asked += 1
                asyncio.ensure_future(self.call("Fetch.continueWithAuth", {
                    "requestId": params["requestId"],
                    "authChallengeResponse": {"response": "ProvideCredentials", "username": self.user,
                                              "password": self.password}}))
            elif method == "Network.requestWillBeSent":
                if "/async/rpc" in params["request"]["url"]:
                    self.rpc_calls += 1
                if "/progress" in params["request"]["url"]:
                    self.progress_calls += 1
            await self.events.put(message)

    async def call(self, method, params=None, browser=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if not browser and self.session:
            message["sessionId"] = self.session
        future = asyncio.get_event_loop().create_future()
        self.pending[self.next_id] = future
        await self.ws.send(json.dumps(message))
        answer = await asyncio.wait_for(future, 60)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    async def wait_event(self, name, timeout=60):
        deadline = time.time() + timeout
        while True:
            message = await asyncio.wait_for(self.events.get(), max(0.1, deadline - time.time()))
            if message.get("method") == name:
                return message

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    async def js(self, expression):
        result = await self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                      "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    async def load(self, action):
        self.drain()
        await action()
        await self.wait_event("Page.loadEventFired")

    async def wait_for(self, expression, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if await self.js(expression):
                return True
            await asyncio.sleep(0.2)
        return False

    async def shot(self, path):
        data = await self.call("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(data["data"]))

    async def stop(self):
        try:
            await self.call("Browser.close", browser=True)
        except Exception:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


async def login_only(b, base):
    """The general page's heading once the browser has logged in."""
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/"}))
    return {"heading": await b.js("document.getElementById('config_page_title').textContent")}


async def device_relogin(b, base, go, loads):
    """Logs in, prints whether the pages gave the browser its device cookie, and waits for the file
    `go` (the test restarts orvelle and floods it meanwhile); then loads the general page `loads`
    times: the headings, and how often the browser asked for the login again."""
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/"}))
    cookies = (await b.call("Network.getCookies", {"urls": [base + "/config/"]}))["cookies"]
    device = [c for c in cookies if c["name"] == "ConfigDevice"]
    print(json.dumps({"logged_in": await b.js("document.getElementById('config_page_title').textContent"),
                      "device_cookie": len(device) == 1 and device[0]["httpOnly"]}), flush=True)
    while not os.path.exists(go):
        await asyncio.sleep(0.1)
    asked = b.auth_asked
    headings = []
    for _ in range(loads):
        await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/"}))
        headings.append(await b.js("document.getElementById('config_page_title').textContent"))
    return {"headings": headings, "asked_again": b.auth_asked - asked}


async def general_page(b, base, shots):
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/"}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["device_name"] = await b.js("document.getElementById('cfg_grl_device_name').value")
    seen["tabs"] = await b.js("$('#tabcontainer').is(':visible') && $('#tabcontainer').tabs('option', 'active')")
    # The status area is hidden: no status call while the configuration tab is shown.
    b.rpc_calls = 0
    await asyncio.sleep(3.5)
    seen["rpc_while_hidden"] = b.rpc_calls
    await b.shot(os.path.join(shots, "general-config.png"))

    async def save(name):
        await b.js("document.getElementById('cfg_grl_device_name').value = %s" % json.dumps(name))
        await b.load(lambda: b.js("document.getElementById('cfg_grl_save').click()"))
        return await b.js("(document.querySelector('.form_result_msg') || {}).textContent || ''")

    seen["saved"] = await save("rover-e2e")
    seen["too_long"] = await save("a" * 65)
    seen["too_long_error"] = await b.js(
        "(document.querySelector('span.cppcms_error_msg') || {}).textContent || ''")
    seen["too_long_kept"] = await b.js("document.getElementById('cfg_grl_device_name').value.length")

    b.rpc_calls = 0
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["status_shown"] = await b.wait_for(
        "document.getElementById('general_dynamic_status').textContent.indexOf('Process Status') >= 0")
    seen["rpc_while_shown"] = b.rpc_calls
    seen["status_text"] = (await b.js("document.getElementById('general_dynamic_status').textContent"))[:300]
    seen["markup_as_text"] = await b.js(
        "document.getElementById('general_dynamic_status').textContent.indexOf('<b id=x>') >= 0")
    seen["markup_element"] = await b.js("document.getElementById('x') !== null")
    seen["sections"] = await b.js("$('#general_status h3').map(function(){return $(this).text();}).get()")
    await b.shot(os.path.join(shots, "general-status.png"))
    return seen


async def settled(b, expression, timeout=60, loaded=False):
    """wait_for that rides over navigations (the page's context goes while a new page loads).
    With loaded, the new page counts only once it has loaded: its server-made text is there
    before its ready handlers have run (the tabs among them)."""
    deadline = time.time() + timeout
    if loaded:
        expression = "document.readyState == 'complete' && (%s)" % expression
    while time.time() < deadline:
        try:
            if await b.js(expression):
                return True
        except RuntimeError:
            pass
        await asyncio.sleep(0.2)
    return False


async def tab_shot(b, tab, path):
    await b.js("$('a[href=\"#%s\"]').click()" % tab)
    await asyncio.sleep(0.5)
    await b.shot(path)


async def settings_pages(b, base, shots, package, release):
    seen = {}
    text = "(document.body ? document.body.textContent : '')"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/settings/firmware"}))
    seen["fw_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["fw_versions"] = await b.js("$('#component_config pre').first().text()")
    await b.shot(os.path.join(shots, "firmware-load.png"))
    await tab_shot(b, "status_tab", os.path.join(shots, "firmware-status.png"))
    await b.js("$('a[href=\"#config_tab\"]').click()")

    # A slow link, so that the bar shows the upload under way (intercepted requests are not
    # throttled: the login is cached by now).
    await b.call("Fetch.disable")
    await b.call("Network.emulateNetworkConditions", {"offline": False, "latency": 0, "downloadThroughput": -1,
                                                      "uploadThroughput": 256 * 1024})
    doc = await b.call("DOM.getDocument")
    node = await b.call("DOM.querySelector", {"nodeId": doc["root"]["nodeId"], "selector": "#cfg_frw_file"})
    await b.call("DOM.setFileInputFiles", {"files": [package], "nodeId": node["nodeId"]})
    b.progress_calls = 0
    # The action the page's submit handler set, kept across the navigation.
    await b.js("$('form').first().on('submit', function() {"
               " sessionStorage.setItem('fwaction', $(this).attr('action')); })")
    await b.js("document.getElementById('cfg_frw_save').click()")
    # What the bar showed while the file travelled, until the answer replaced the page.
    states, shot_taken, deadline = [], False, time.time() + 180
    seen["progress_page"] = False
    while time.time() < deadline:
        try:
            state = await b.js("(document.getElementById('tp') || {}).textContent || ''")
            if state and (not states or states[-1] != state):
                states.append(state)
            if state == "uploading" and not shot_taken:
                seen["upload_bytes"] = await b.js("document.getElementById('bytes').textContent")
                await b.shot(os.path.join(shots, "firmware-uploading.png"))
                shot_taken = True
            if await b.js(text + ".indexOf('Please wait while firmware is upgraded') >= 0"):
                seen["progress_page"] = True
                break
        except RuntimeError:
            pass
        await asyncio.sleep(0.1)
    seen["upload_states"] = states
    seen["progress_id"] = await b.js("sessionStorage.getItem('fwaction') || ''")
    seen["upload_polls"] = b.progress_calls
    await b.call("Network.emulateNetworkConditions", {"offline": False, "latency": 0, "downloadThroughput": -1,
                                                      "uploadThroughput": -1})
    seen["rpc_probe"] = await b.js(
        "$.ajax({url: fwStatusUrl, type: 'POST', contentType: 'application/json', async: false, dataType: 'text',"
        " data: '{\"method\":\"fw_upgrade_status\",\"params\":[],\"id\":88}'}).responseText")
    seen["upgrading"] = await settled(
        b, "document.getElementById('tp') && document.getElementById('tp').textContent == 'upgrading'", 60)
    await b.shot(os.path.join(shots, "firmware-progress.png"))
    seen["progress_calls"] = b.progress_calls
    open(release, "w").close()

    seen["reboot_page"] = await settled(
        b, "location.pathname == '/config/settings/reboot' && " + text +
           ".indexOf('Firmware upgraded successfully, reboot to run new firmware') >= 0", 120)
    await b.call("Fetch.enable", {"handleAuthRequests": True, "patterns": [{"urlPattern": "*"}]})
    await asyncio.sleep(1)
    seen["reboot_alert"] = await b.js("$('#alertsBox').length == 1")
    await b.shot(os.path.join(shots, "reboot.png"))
    await b.js("document.getElementById('cfg_rbt_reboot').click()")
    seen["wait_reboot"] = await settled(b, "$('#reboot_msg').text().indexOf('Device is rebooting... ') == 0", 60)
    await asyncio.sleep(1.5)
    await b.shot(os.path.join(shots, "wait-reboot.png"))

    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/settings/about"}))
    seen["about_packages"] = await b.js("$('table tr b').map(function(){return $(this).text();}).get()")
    await b.shot(os.path.join(shots, "about.png"))
    await b.load(lambda: b.js("$('a.ossnav').first()[0].click()"))
    seen["about_notice"] = await b.js("$('li pre').first().text().slice(0, 2000)")
    await b.shot(os.path.join(shots, "about-notice.png"))

    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/ethernet1"}))
    # Nothing stored yet: saved as it first comes.
    await b.load(lambda: b.js("document.getElementById('cfg_eth1_save').click()"))
    seen["ethernet_fresh_saved"] = await b.js(
        text + ".indexOf('Ethernet 1 settings updated, reboot to take effect') >= 0")
    await b.js("$('select[name=\"addressMode\"]').val('dhcp').change()")
    seen["dhcp_hidden"] = await b.js("!$('input[name=\"ipAddress\"]').closest('tr').is(':visible')"
                                     " && $('input[name=\"ipAddress\"]').prop('disabled')"
                                     " && $('select[name=\"netmask\"]').prop('disabled')")
    await b.shot(os.path.join(shots, "ethernet-dhcp.png"))
    await b.js("$('select[name=\"addressMode\"]').val('static').change()")
    seen["static_shown"] = await b.js("$('input[name=\"gateway\"]').closest('tr').is(':visible')")
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["ethernet_status"] = await settled(
        b, "$('#ethernet1_status').text().indexOf('Ethernet1 Interface') >= 0", 60)
    seen["ethernet_no_undefined"] = await b.js("$('#ethernet1_status').text().indexOf('undefined') < 0")
    await b.shot(os.path.join(shots, "ethernet-status.png"))
    return seen


async def firmware_own_server(b, base, shots, package, release):
    """The firmware upload with orvelle's own HTTP server behind nginx's proxy: no upload progress
    is asked of nginx, and the upgrade still ends on the reboot page."""
    seen = {}
    text = "(document.body ? document.body.textContent : '')"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/settings/firmware"}))
    seen["fw_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    doc = await b.call("DOM.getDocument")
    node = await b.call("DOM.querySelector", {"nodeId": doc["root"]["nodeId"], "selector": "#cfg_frw_file"})
    await b.call("DOM.setFileInputFiles", {"files": [package], "nodeId": node["nodeId"]})
    b.progress_calls = 0
    # A file body does not pass the request interception; the login is cached by now.
    await b.call("Fetch.disable")
    await b.js("document.getElementById('cfg_frw_save').click()")
    seen["progress_page"] = await settled(b, text + ".indexOf('Please wait while firmware is upgraded') >= 0", 180)
    seen["upgrading"] = await settled(
        b, "document.getElementById('tp') && document.getElementById('tp').textContent == 'upgrading'", 60)
    await b.shot(os.path.join(shots, "firmware-own-server.png"))
    open(release, "w").close()
    seen["reboot_page"] = await settled(
        b, "location.pathname == '/config/settings/reboot' && " + text +
           ".indexOf('Firmware upgraded successfully, reboot to run new firmware') >= 0", 120)
    seen["upload_polls"] = b.progress_calls
    await b.shot(os.path.join(shots, "firmware-own-server-reboot.png"))
    return seen


async def advanced_page(b, base, shots, new_password):
    """The advanced page: no log calls on the password tab, the live log, the web password changed
    and the next login made with the new one."""
    seen = {}
    url = base + "/config/settings/advanced"
    await b.load(lambda: b.call("Page.navigate", {"url": url}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["tabs"] = await b.js("$('ul.tabnav a').map(function(){return $(this).text();}).get()")
    b.rpc_calls = 0
    await asyncio.sleep(5)
    seen["rpc_on_password_tab"] = b.rpc_calls
    await b.shot(os.path.join(shots, "advanced-passwords.png"))
    await b.js("$('a[href=\"#advanced_syslog_tab\"]').click()")
    seen["log_shown"] = await b.wait_for("$('#advanced_syslog_dynamic pre').length == 1", 60)
    seen["log_calls"] = b.rpc_calls
    await b.shot(os.path.join(shots, "advanced-syslog.png"))
    await b.js("$('a[href=\"#advanced_password_tab\"]').click()")
    await b.js("$('#cfg_adv_passwd_Web').val('abcd'); $('#cfg_adv_passwd_cnfm_Web').val('abcd')")
    await b.load(lambda: b.js("$('input[value=\"Save Web Password\"]')[0].click()"))
    seen["short_message"] = await b.js("$('.form_result_msg').text()")
    seen["short_error"] = await b.js("$('#advanced_password span.cppcms_error_msg').first().text()")
    await b.shot(os.path.join(shots, "advanced-password-refused.png"))
    await b.js("$('#cfg_adv_passwd_Web').val(%s); $('#cfg_adv_passwd_cnfm_Web').val(%s)"
               % (json.dumps(new_password), json.dumps(new_password)))
    await b.load(lambda: b.js("$('input[value=\"Save Web Password\"]')[0].click()"))
    seen["saved"] = await b.js("$('.form_result_msg').text()")
    await b.shot(os.path.join(shots, "advanced-password-saved.png"))
    # From now on the login is the new password.
    b.password = new_password
    await b.load(lambda: b.call("Page.navigate", {"url": url}))
    seen["relogin_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    return seen


async def port_forwarding_page(b, base, shots):
    """Rules added, edited, saved, cancelled and deleted through the row forms."""
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/port_forwarding"}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["presets"] = await b.js("$('.forwarding_form_table').first().find('tr.forwarding_form_row').length")
    message = "$('.form_result_msg').text()"

    async def add(protocol, source, ip, port):
        await b.js("$('#cfg_pfwadd_proto').val('%s'); $('#cfg_pfwadd_src_port').val('%s');"
                   " $('#cfg_pfwadd_dest_ip').val('%s'); $('#cfg_pfwadd_dest_port').val('%s')" % (protocol, source, ip, port))
        await b.load(lambda: b.js("$('#cfg_pfwadd_add')[0].click()"))
        return await b.js(message)

    seen["preset_refused"] = await add("tcp", "8002", "10.0.0.2", "1")
    seen["added"] = await add("udp", "53", "10.0.0.4", "53")
    await add("tcp", "22", "10.0.0.3", "2222")
    seen["user_rows"] = await b.js("$('tr.forwarding_form_row[id^=row_] input[name=edit]').length")
    await b.shot(os.path.join(shots, "port-forwarding-config.png"))
    await b.load(lambda: b.js("$('#row_0 input[name=edit]')[0].click()"))
    seen["editing"] = await b.js("$('#cfg_pfw_dest_ip').length == 1")
    await b.js("$('#cfg_pfw_dest_ip').val('10.0.0.5')")
    await b.shot(os.path.join(shots, "port-forwarding-edit.png"))
    await b.load(lambda: b.js("$('#cfg_pfw_save')[0].click()"))
    seen["saved"] = await b.js(message)
    seen["saved_ip"] = await b.js("$('#row_0 input[name=destinationIP]').val()")
    await b.load(lambda: b.js("$('#row_0 input[name=edit]')[0].click()"))
    await b.load(lambda: b.js("$('#cfg_pfw_cancel')[0].click()"))
    seen["cancelled"] = await b.js("$('#cfg_pfw_dest_ip').length == 0")
    await b.load(lambda: b.js("$('#row_1 input[name=delete]')[0].click()"))
    seen["after_delete"] = await b.js("$('tr.forwarding_form_row[id^=row_] input[name=edit]').length")
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["status"] = await b.wait_for("$('#port_forwarding_status h3, #port_forwarding_status i').length > 0", 60)
    seen["status_text"] = await b.js("$('#port_forwarding_status').text().slice(0, 100)")
    await b.shot(os.path.join(shots, "port-forwarding-status.png"))
    return seen


async def time_dns_pages(b, base, shots):
    """The time page saved, its status from chronyd and the jump; the DNS page saved with its alert."""
    seen = {}
    message = "$('.form_result_msg').text()"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/ntp"}))
    seen["ntp_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    await b.js("$('#ntpd_enabled').prop('checked', true); $('#cfg_ntpd_server0').val('127.0.0.1')")
    await b.shot(os.path.join(shots, "ntp-config.png"))
    await b.load(lambda: b.js("$('#cfg_ntpd_save')[0].click()"))
    seen["ntp_saved"] = await b.js(message)
    seen["ntp_server0"] = await b.js("$('#cfg_ntpd_server0').val()")
    await b.js("$('a[href=\"#ntpd_status_tab\"]').click()")
    seen["ntp_state"] = await b.wait_for("$('#ntpd_status h3').first().text() == 'State'", 60)
    seen["ntp_running"] = await b.wait_for("$('#status_ntp_manual_sync').length == 1", 10)
    seen["ntp_status_text"] = await b.js("$('#ntpd_status').text().slice(0, 400)")
    await b.shot(os.path.join(shots, "ntp-status.png"))
    if seen["ntp_running"]:
        await b.load(lambda: b.js("$('#status_ntp_manual_sync')[0].click()"))
        seen["jump_tab"] = await b.js("$('#tabcontainer').tabs('option', 'active')")
        seen["jump_message"] = await b.js(message)

    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/dns_server"}))
    seen["dns_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    await b.js("$('#cfg_eth1_dns0').val('192.0.2.53'); $('#cfg_eth1_dns1').val('resolver.example');"
               " $('#cfg_eth1_dnssfx').val('survey.lan'); $('input[name=isAppend]').prop('checked', true)")
    await b.load(lambda: b.js("$('#cfg_eth1_save')[0].click()"))
    seen["dns_saved"] = await b.js(message)
    seen["dns_alert"] = await b.js("$('#alertsBox').length == 1")
    await b.shot(os.path.join(shots, "dns-config.png"))
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["dns_status"] = await b.wait_for("$('#dns_server_status h3').text() == 'DNS Settings'", 60)
    seen["dns_status_text"] = await b.js("$('#dns_server_status pre').text()")
    await b.shot(os.path.join(shots, "dns-status.png"))
    return seen


async def regulatory_service_pages(b, base, shots):
    """The regulatory page's change, reboot and wait; the service page's serial and reboot."""
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/regulatory/wifi"}))
    seen["current"] = await b.js("document.getElementById('id_curr_domain').value")
    seen["selected"] = await b.js("document.getElementById('id_domain').value")
    await b.shot(os.path.join(shots, "regulatory.png"))
    await b.js("var l = document.getElementById('id_domain'); l.value = 'FCC'; l.onchange();")
    await b.load(lambda: b.js("document.getElementById('id_save').click()"))
    seen["changed"] = await b.js("document.getElementById('id_message').textContent")
    seen["changed_current"] = await b.js("document.getElementById('id_curr_domain').value")
    seen["save_hidden"] = await b.js("document.getElementById('id_save').style.display == 'none'")
    await b.shot(os.path.join(shots, "regulatory-changed.png"))
    await b.load(lambda: b.js("document.querySelector('input[name=Reboot]').click()"))
    seen["rebooting"] = await b.js("document.getElementById('id_rebooting_txt').textContent")
    await b.shot(os.path.join(shots, "regulatory-rebooting.png"))
    # Ten seconds on, the check finds the device answering and goes to the general page. Waited
    # until it has loaded: its load event would otherwise end the wait for the next navigation.
    seen["back"] = await settled(b, "location.pathname == '/config/settings/general'", 60, loaded=True)

    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/service/assemblysn"}))
    seen["serial"] = await b.js("$('#cfg_current_assembly_sn').val()")
    seen["menu"] = await b.js("$('#nav div.nav, #nav a').map(function(){return $(this).text();}).get()")
    seen["script_library"] = await b.js("typeof SetFormResultMsg == 'function' && typeof $ == 'function'")
    await b.js("$('#cfg_new_assembly_sn').val('SQ20261220'); true")
    await b.shot(os.path.join(shots, "service.png"))
    await b.load(lambda: b.js("$('#btn_asn')[0].click()"))
    seen["saved"] = await b.js("$('.form_result_msg').text()")
    seen["button"] = await b.js("$('#btn_asn').val()")
    await b.shot(os.path.join(shots, "service-saved.png"))
    await b.load(lambda: b.js("$('#btn_asn')[0].click()"))
    seen["countdown"] = await settled(b, "$('.form_result_msg').text().indexOf('Please wait, device is rebooting ... 9') == 0", 30)
    await b.shot(os.path.join(shots, "service-rebooting.png"))
    return seen


async def regulatory_unsupported(b, base, shots):
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/regulatory/wifi"}))
    seen["warning"] = await b.js("document.getElementById('id_warning').textContent")
    seen["forms"] = await b.js("document.forms.length")
    await b.shot(os.path.join(shots, "regulatory-unsupported.png"))
    return seen


async def openvpn_page(b, base, shots):
    """The four tabs; the bootstrap through the remote form; the status with the certificate's names."""
    seen = {}
    message = "$('.form_result_msg').text()"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/openvpn"}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["enabled"] = await b.js("$('#cfg_vpn_enabled').prop('checked')")
    await b.load(lambda: b.js("$('#cfg_vpn_save')[0].click()"))
    seen["switch_saved"] = await b.js(message)
    await b.shot(os.path.join(shots, "openvpn-config.png"))
    await tab_shot(b, "file_config_tab", os.path.join(shots, "openvpn-file.png"))
    seen["current_before"] = await b.js("$('#openvpn_file th:contains(Current configuration)').next().text()")
    await b.js("$('a[href=\"#remote_config_tab\"]').click()")
    seen["server_label"] = await b.js("$.trim($('#openvpn_remote th').first().text())")
    await b.js("$('#cfg_rmvpn_otcode').val('7731')")
    await b.load(lambda: b.js("$('#cfg_rmvpn_submit')[0].click()"))
    seen["bootstrapped"] = await b.js(message)
    seen["code_after"] = await b.js("$('#cfg_rmvpn_otcode').val()")
    seen["tab_after"] = await b.js("$('#tabcontainer').tabs('option', 'active')")
    await b.shot(os.path.join(shots, "openvpn-remote.png"))
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["status"] = await b.wait_for("$('#openvpn_status h3').length == 4", 60)
    seen["status_rows"] = await b.js(
        "$('#openvpn_status tr').map(function(){return $(this).find('th').text() + '=' + $(this).find('td').text();}).get()")
    await b.shot(os.path.join(shots, "openvpn-status.png"))
    return seen


async def cloud_page(b, base, shots):
    """The agent switched on, a channel refused and saved, the status from statusd."""
    seen = {}
    message = "$('.form_result_msg').text()"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/meshtra3d"}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["disabled_before"] = await b.js("$('#meshtra3D_cellular_config #cfg_m3d_server').prop('disabled')")
    await b.js("$('#cfg_meshtra3d_enabled').prop('checked', true)")
    await b.load(lambda: b.js("$('#cfg_meshtra3d_save')[0].click()"))
    seen["enabled"] = await b.js("$('#cfg_meshtra3d_enabled').prop('checked')")
    seen["switched_on"] = await b.js(message)
    await b.shot(os.path.join(shots, "cloud-config.png"))
    await b.js("$('a[href=\"#meshtra3d_cellular_tab\"]').click()")

    async def save_cellular(server, port):
        await b.js("$('#meshtra3D_cellular_config #cfg_m3d_server').val('%s'); "
                   "$('#meshtra3D_cellular_config #cfg_m3d_port').val('%s')" % (server, port))
        await b.load(lambda: b.js("$('#meshtra3D_cellular_config #cfg_m3d_save')[0].click()"))
        return await b.js(message)

    seen["refused"] = await save_cellular("cloud.example", "65536")
    seen["refused_text"] = await b.js("$('#meshtra3D_cellular_config span.cppcms_error_msg').text()")
    await b.shot(os.path.join(shots, "cloud-cellular-refused.png"))
    seen["saved"] = await save_cellular("cloud.example", "8443")
    seen["tab"] = await b.js("$('#tabcontainer').tabs('option', 'active')")
    await b.shot(os.path.join(shots, "cloud-cellular.png"))
    await tab_shot(b, "meshtra3d_mesh_tab", os.path.join(shots, "cloud-mesh.png"))
    await tab_shot(b, "meshtra3d_openvpn_tab", os.path.join(shots, "cloud-openvpn.png"))
    await b.js("$('a[href=\"#meshtra3d_status_tab\"]').click()")
    seen["status"] = await b.wait_for("$('#meshtra3d_status').text().indexOf('Connected to') == 0", 60)
    seen["status_text"] = await b.js("$('#meshtra3d_status').text()")
    await b.shot(os.path.join(shots, "cloud-status.png"))
    await b.js("$('a[href=\"#common_config_tab\"]').click()")
    await b.js("$('#cfg_meshtra3d_enabled').prop('checked', false)")
    await b.load(lambda: b.js("$('#cfg_meshtra3d_save')[0].click()"))
    seen["switched_off"] = await b.js(message)
    seen["disabled_after"] = await b.js("$('#meshtra3D_cellular_config #cfg_m3d_server').prop('disabled')")
    return seen


async def cellular_absent(b, base, shots):
    """The cellular page's status tab with no status daemon answering."""
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/cellular"}))
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["absent"] = await b.wait_for(
        "$('#no_gprs_stats').is(':visible') && $('#no_gprs_stats').text() == 'Cellular modem status is not available'", 60)
    seen["no_undefined"] = await b.js("$('#cellular_status').text().indexOf('undefined') < 0")
    await b.shot(os.path.join(shots, "cellular-status-absent.png"))
    return seen


async def cellular_page(b, base, shots, marker):
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/cellular"}))
    seen["heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["pin_disabled"] = await b.js("$('#cfg_cell_sim_pin').prop('disabled')")
    await b.js("$('#cfg_cell_use_sim_pin').prop('checked', true).change()")
    seen["pin_enabled"] = not await b.js("$('#cfg_cell_sim_pin').prop('disabled')")
    seen["pin_value"] = await b.js("$('#cfg_cell_sim_pin').val()")
    await b.shot(os.path.join(shots, "cellular-config.png"))
    await tab_shot(b, "gprs_tab", os.path.join(shots, "cellular-gprs.png"))
    seen["operators"] = await b.js("$('#cfg_cell_preferred_network option').map(function(){return $(this).val();}).get()")
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["status_filled"] = await b.wait_for("$('#status_modem_type').text() == 'EC25'", 60)
    seen["network_text"] = await b.js("$('#status_network').text()")
    seen["network_markup"] = await b.js("document.getElementById('netx') !== null")
    seen["temperature"] = await b.js("$('#status_module_temp_degrees').text()")
    seen["serial_message"] = await b.js("$('#status_serial_message').text()")
    seen["ppp_pair"] = await b.js("$('#status_ppp_total_rxtx_bytes').text()")
    seen["no_undefined"] = await b.js("$('#cellular_status').text().indexOf('undefined') < 0")
    await b.shot(os.path.join(shots, "cellular-status.png"))

    # The operator scan: Refresh, "progress" on the Status tab, the test plays the scan, and the
    # script's click ends it with the new list offered.
    await b.js("$('a[href=\"#gprs_tab\"]').click()")
    await b.load(lambda: b.js("document.getElementById('cfg_refresh_network').click()"))
    seen["scan_tab"] = await b.js("$('#tabcontainer').tabs('option', 'active')")
    seen["scan_button"] = await b.js("$('#cfg_refresh_network').val()")
    seen["scan_saves_disabled"] = await b.js("$('#cfg_cell_save').prop('disabled') && $('#cfg_cell_gprs_save').prop('disabled')")
    seen["progress"] = await b.wait_for("$('#gprs_network_refresh').is(':visible')", 60)
    await b.shot(os.path.join(shots, "cellular-scan.png"))
    open(marker, "w").close()
    seen["scan_ended"] = await settled(
        b, "$('#cfg_refresh_network').val() == 'Refresh' && $('#cfg_cell_preferred_network').text().indexOf('Omega') >= 0", 90, loaded=True)
    seen["after_scan_tab"] = await b.js("$('#tabcontainer').tabs('option', 'active')")
    await b.shot(os.path.join(shots, "cellular-after-scan.png"))
    return seen


async def wifi_pages(b, base, shots):
    seen = {}
    text = "(document.body ? document.body.textContent : '')"
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/access_point"}))
    seen["ap_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    seen["ap_disabled_off"] = await b.js("$('#ap_ess_id').prop('disabled') && $('#ap_pass_phrase').prop('disabled')")
    await b.js("$('#ap_enabled').prop('checked', true).change()")
    seen["ap_enabled_on"] = await b.js("!$('#ap_security').prop('disabled') && !$('#ap_pass_phrase').prop('disabled')")
    seen["ap_channels_de"] = await b.wait_for("$('#ap_channel option').length > 1", 30)
    seen["ap_channels_de_list"] = await b.js("$('#ap_channel option').map(function(){return $(this).text();}).get()")
    await b.js("$('#ap_country_code').val('US').change()")
    seen["ap_channels_us"] = await b.wait_for("$('#ap_country_code_copy').val() == 'US'", 30)
    seen["ap_channels_us_list"] = await b.js("$('#ap_channel option').map(function(){return $(this).val();}).get()")
    await b.js("$('#ap_channel').val('6:2437').change()")
    await b.js("$('#ap_ess_id').val('rover-ap'); $('#ap_pass_phrase').val('correct horse battery')")
    await b.shot(os.path.join(shots, "access-point-config.png"))
    await b.load(lambda: b.js("document.getElementById('ap_submit').click()"))
    seen["ap_saved"] = await b.js(text + ".indexOf('Configuration saved successfully') >= 0")
    seen["ap_phrase_shown"] = await b.js("document.documentElement.outerHTML.indexOf('correct horse battery') >= 0")
    await b.js("$('a[href=\"#status_tab\"]').click()")
    seen["ap_status"] = await b.wait_for("$('#status_access_point').text().indexOf('DHCP leases') >= 0", 60)
    seen["lease_text"] = await b.js("$('#status_access_point').text().indexOf('<img src=x onerror=window.leaked=1>') >= 0")
    seen["lease_markup"] = await b.js("$('#status_access_point img').length > 0 || window.leaked === 1")
    await b.shot(os.path.join(shots, "access-point-status.png"))

    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/wlan"}))
    seen["wlan_heading"] = await b.js("document.getElementById('config_page_title').textContent")
    await b.js("$('#wlan_enabled').prop('checked', true).change()")
    states = {}
    for security in ["none", "wpa", "wpa_eap"]:
        await b.js("$('#wlan_security').val('%s'); wlanSecurityChange()" % security)
        states[security] = await b.js("[$('#wlan_pass_phrase').prop('disabled'), $('#wlan_identity').prop('disabled')]")
    seen["wlan_states"] = states
    await b.js("$('#wlan_ess_id').val('office'); $('#wlan_identity').val('alice');"
               " $('#wlan_pass_phrase').val('enterprise-secret')")
    await b.shot(os.path.join(shots, "wlan-config.png"))
    await b.load(lambda: b.js("document.getElementById('wlan_submit').click()"))
    seen["wlan_saved"] = await b.js(text + ".indexOf('Configuration saved successfully') >= 0")
    await tab_shot(b, "status_tab", os.path.join(shots, "wlan-status.png"))
    seen["wlan_status"] = await b.wait_for("$('#status_wlan').text().indexOf('Client Interface') >= 0", 60)

    # A failing network script: the access point's error, and the switch shown off.
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/network/access_point"}))
    await b.wait_for("$('#ap_channel option:selected').val() == '6:2437'", 30)
    await b.js("$('#ap_enabled').prop('checked', false).change()")
    await b.load(lambda: b.js("document.getElementById('ap_submit').click()"))
    open(os.path.join(os.environ.get("ZEK_ROOT", "/nonexistent"), "etc/network_funcs-sim.conf"), "w").write("status=1\n")
    await b.wait_for("$('#ap_channel option:selected').val() == '6:2437'", 30)
    await b.js("$('#ap_enabled').prop('checked', true).change()")
    await b.js("$('#ap_pass_phrase').val('correct horse battery')")
    await b.load(lambda: b.js("document.getElementById('ap_submit').click()"))
    seen["ap_failed"] = await b.js("$('.form_result_msg').text()")
    seen["ap_failed_switch"] = await b.js("$('#ap_enabled').is(':checked')")
    await b.shot(os.path.join(shots, "access-point-failed.png"))
    return seen


def browser_arguments():
    """The options every driver of the pages takes: the browser, the address, the login, the
    folder of the screenshots."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", required=True)
    parser.add_argument("--shots", required=True)
    return parser


async def main():
    parser = browser_arguments()
    parser.add_argument("--scenario", default="general")
    parser.add_argument("--package", default="")
    parser.add_argument("--release", default="")
    parser.add_argument("--marker", default="")
    parser.add_argument("--new-password", default="")
    parser.add_argument("--go", default="")
    parser.add_argument("--loads", type=int, default=3)
    options = parser.parse_args()
    b = Browser(options.chromium, options.user, options.password)
    await b.start()
    try:
        if options.scenario == "wifi":
            seen = await wifi_pages(b, options.url, options.shots)
        elif options.scenario == "cellular":
            seen = await cellular_page(b, options.url, options.shots, options.marker)
        elif options.scenario == "firmware-own-server":
            seen = await firmware_own_server(b, options.url, options.shots, options.package, options.release)
        elif options.scenario == "advanced":
            seen = await advanced_page(b, options.url, options.shots, options.new_password)
        elif options.scenario == "port-forwarding":
            seen = await port_forwarding_page(b, options.url, options.shots)
        elif options.scenario == "time-dns":
            seen = await time_dns_pages(b, options.url, options.shots)
        elif options.scenario == "regulatory-service":
            seen = await regulatory_service_pages(b, options.url, options.shots)
        elif options.scenario == "regulatory-unsupported":
            seen = await regulatory_unsupported(b, options.url, options.shots)
        elif options.scenario == "openvpn":
            seen = await openvpn_page(b, options.url, options.shots)
        elif options.scenario == "cloud":
            seen = await cloud_page(b, options.url, options.shots)
        elif options.scenario == "cellular-absent":
            seen = await cellular_absent(b, options.url, options.shots)
        elif options.scenario == "login":
            seen = await login_only(b, options.url)
        elif options.scenario == "device":
            seen = await device_relogin(b, options.url, options.go, options.loads)
        elif options.scenario == "settings":
            seen = await settings_pages(b, options.url, options.shots, options.package, options.release)
        else:
            seen = await general_page(b, options.url, options.shots)
    finally:
        await b.stop()
    print(json.dumps(seen))


if __name__ == "__main__":
    asyncio.run(main())
