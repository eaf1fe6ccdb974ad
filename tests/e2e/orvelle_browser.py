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
                asyncio.ensure_future(self.call("Fetch.continueWithAuth", {
                    "requestId": params["requestId"],
                    "authChallengeResponse": {"response": "ProvideCredentials", "username": self.user,
                                              "password": self.password}}))
            elif method == "Network.requestWillBeSent":
                if "/async/rpc" in params["request"]["url"]:
                    self.rpc_calls += 1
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


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", required=True)
    parser.add_argument("--shots", required=True)
    options = parser.parse_args()
    b = Browser(options.chromium, options.user, options.password)
    await b.start()
    try:
        seen = await general_page(b, options.url, options.shots)
    finally:
        await b.stop()
    print(json.dumps(seen))


if __name__ == "__main__":
    asyncio.run(main())
