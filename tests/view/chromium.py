"""Headless Chromium driven over the DevTools protocol on a pipe
(--remote-debugging-pipe), with the Python standard library only.

    with Chromium(width=1280, height=900) as browser:
        page = browser.open("file:///tmp/page.html")
        page.evaluate("document.title")
        page.screenshot_png()
        page.console_errors  # what the page logged as errors
"""
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


def find_chromium():
    """The browser to use: $OSTREL_CHROMIUM, else chromium or chromium-browser on PATH."""
    explicit = os.environ.get("OSTREL_CHROMIUM")
    if explicit:
        return explicit
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.console_errors = []

    def call(self, method, **params):
        return self.browser.call(method, params, self.session)

    def evaluate(self, expression, timeout=120):
        """The value of a JavaScript expression (awaited when it is a promise)."""
        r = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                   "awaitPromise": True}, self.session, timeout)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise BrowserError("page script failed: %s" % d.get("exception", {}).get("description", d.get("text")))
        return r["result"].get("value")

    def screenshot_png(self):
        import base64
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def _event(self, message):
        method, params = message["method"], message.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            args = params.get("args", [])
            self.console_errors.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
        elif method == "Runtime.exceptionThrown":
            d = params.get("exceptionDetails", {})
            self.console_errors.append(d.get("exception", {}).get("description", d.get("text", "exception")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            self.console_errors.append(params["entry"].get("text", ""))


class Chromium:
    def __init__(self, width=1280, height=900, executable=None):
        self.width, self.height = width, height
        self.executable = executable or find_chromium()
        if not self.executable:
            raise BrowserError("no chromium on PATH (set OSTREL_CHROMIUM to a browser)")
        self.next_id = 0
        self.buffer = b""
        self.pages = {}
        self.events = []

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="ostrel-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [self.executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
                "--disable-dev-shm-usage",
                "--force-device-scale-factor=1", "--font-render-hinting=none",
                "--window-size=%d,%d" % (self.width, self.height),
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise

        def wire_pipes():
            # The protocol's descriptors: commands on 3, replies on 4.
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        preexec_fn=wire_pipes, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        return self

    def __exit__(self, *exc):
        try:
            self.call("Browser.close", {}, timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)
        return False

    def browser_log(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no answer from chromium in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("chromium closed the pipe:\n" + self.browser_log()[-3000:])
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def _dispatch(self, message):
        page = self.pages.get(message.get("sessionId"))
        if page:
            page._event(message)
        self.events.append(message)

    def call(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"].get("message")))
                return reply.get("result", {})
            self._dispatch(reply)

    def wait_event(self, method, session, timeout=120):
        for i, e in enumerate(self.events):
            if e.get("method") == method and e.get("sessionId") == session:
                del self.events[i]
                return e
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method and message.get("sessionId") == session:
                self._dispatch(message)
                self.events.remove(message)
                return message
            self._dispatch(message)

    def open(self, url, timeout=120):
        """A new tab at url, returned once its load event has fired."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        self.pages[session] = page
        for domain in ("Runtime", "Log", "Page"):
            page.call(domain + ".enable")
        page.call("Emulation.setDeviceMetricsOverride", width=self.width, height=self.height,
                  deviceScaleFactor=1, mobile=False)
        page.call("Page.navigate", url=url)
        # The blank page's own load may be reported too: wait until the
        # document is the one asked for and has loaded.
        deadline = time.monotonic() + timeout
        while True:
            try:
                if page.evaluate("document.readyState === 'complete' && location.href") == url:
                    return page
            except BrowserError:
                pass  # the context went away with the old document
            if time.monotonic() > deadline:
                raise BrowserError("page did not load: " + url)
            time.sleep(0.02)
