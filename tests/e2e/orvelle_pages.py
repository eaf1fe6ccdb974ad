#!/usr/bin/python3
"""The configuration pages as a newcomer meets them, in headless Chromium over the DevTools
protocol: the menu, every page at the addresses given (the list in docs/orvelle.md), and a save of each
form with its result box (--no-saves: the pages alone, each with the seconds its load took).
Prints what it saw as one JSON object; a PNG of every page and of every save goes to --shots."""
import asyncio
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orvelle_browser import Browser, browser_arguments  # noqa: E402

# One save per form: the page, the tab that holds the form, the values by input name (a bool
# ticks or clears a checkbox, a text fills a field or picks a select's option), the button.
FORMS = [
    {"form": "general", "page": "/config/", "tab": "config_tab",
     "values": {"hostname": "rover-pages"}, "button": "#cfg_grl_save"},
    {"form": "ethernet1", "page": "/config/network/ethernet1", "tab": "config_tab",
     "values": {"addressMode": "static", "ipAddress": "192.168.7.20", "netmask": "255.255.255.0",
                "gateway": "192.168.7.1", "speedsAvailable": ["10Mbs Full duplex", "100Mbs Full duplex"]},
     "button": "#cfg_eth1_save"},
    {"form": "cellular", "page": "/config/network/cellular", "tab": "config_tab",
     "values": {"dialup": True, "allowRoaming": True, "checkPppReceiving": False}, "button": "#cfg_cell_save"},
    {"form": "gprs", "page": "/config/network/cellular", "tab": "gprs_tab",
     "values": {"apn": "internet.pages", "username": "pages-user", "password": "pages-secret",
                "dialCommand": "ATD*99***1#"}, "button": "#cfg_cell_gprs_save"},
    {"form": "ntp", "page": "/config/network/ntp", "tab": "ntpd_config_tab",
     "values": {"ntpdEnabled": False, "server0": "192.0.2.123", "server1": "ntp.pages.example"},
     "button": "#cfg_ntpd_save"},
    {"form": "dns", "page": "/config/network/dns_server", "tab": "config_tab",
     "values": {"dnsServer0": "192.0.2.54", "dnsServer1": "192.0.2.55", "dnsSuffix": "pages.lan"},
     "button": "#cfg_eth1_save"},
    {"form": "assemblysn", "page": "/config/service/assemblysn", "tab": "config_tab",
     "values": {"newAssemblySN": "SQ20261234"}, "button": "#btn_asn"},
]

# Where the result box stands and whether it can be seen: the element at its middle is the box
# (or inside it), not the reboot bar or anything else laid over it.
RESULT = """(function() {
  var box = $('.form_result_msg:visible').first()[0];
  if (!box) return {text: '', seen: 'no result box'};
  box.scrollIntoView();
  var r = box.getBoundingClientRect();
  var at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  var seen = (at === box || box.contains(at)) ? 'visible'
      : 'covered by ' + (at ? (at.id || at.className || at.tagName) : 'nothing');
  return {text: $(box).text(), seen: seen, alert: $('#alertsBox:visible').length == 1};
})()"""


def shot_name(path):
    name = path.strip("/").replace("/", "-")
    return name or "general"


async def open_page(b, base, path):
    await b.load(lambda: b.call("Page.navigate", {"url": base + path}))
    # Plain DOM: the regulatory page loads no script library.
    return await b.js("""(function() {
      // The page's own heading; the service page has none but its tab.
      var title = [document.getElementById('config_page_title'), document.querySelector('h1, h2'),
                   document.querySelector('.tabnav a')].filter(function(e) {
        return e && e.textContent.trim(); })[0];
      var unnamed = Array.prototype.filter.call(document.querySelectorAll('input, select, textarea'),
          function(e) { return !e.name && e.type != 'button'; });
      return {
        status: (performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0,
        heading: title ? title.textContent.trim() : '',
        markers: document.documentElement.outerHTML.indexOf('<%') >= 0,
        unnamed: unnamed.length,
        unnamed_ids: unnamed.map(function(e) { return e.id || e.outerHTML.slice(0, 80); })
      };
    })()""")


async def save(b, base, shots, form):
    await b.load(lambda: b.call("Page.navigate", {"url": base + form["page"]}))
    await b.js("$('a[href=\"#%s\"]').click(); true" % form["tab"])
    missing = []
    for name, value in form["values"].items():
        selector = "#%s [name=\"%s\"]" % (form["tab"], name)
        if not await b.js("$('%s').length > 0" % selector.replace("'", "\\'")):
            missing.append(name)
            continue
        if isinstance(value, bool):
            await b.js("$('%s').prop('checked', %s).change(); true" % (selector.replace("'", "\\'"),
                                                                       "true" if value else "false"))
        else:
            await b.js("$('%s').val(%s).change(); true" % (selector.replace("'", "\\'"), json.dumps(value)))
    await b.load(lambda: b.js("$('%s')[0].click()" % form["button"]))
    # The reboot bar fades in over 0.8 s; the box is judged once it has settled.
    await asyncio.sleep(1.5)
    result = await b.js(RESULT)
    await b.shot(os.path.join(shots, "save-%s.png" % form["form"]))
    result["missing"] = missing
    return result


async def timed_page(b, base, path):
    """The page as open_page sees it, with the seconds its load took; a load that does not end
    within the browser driver's minute is {"status": 0, "error": "timeout"}."""
    started = time.monotonic()
    try:
        page = await open_page(b, base, path)
    except asyncio.TimeoutError:
        page = {"status": 0, "error": "timeout"}
    page["seconds"] = round(time.monotonic() - started, 3)
    return page


async def run(b, base, shots, pages, saves=True):
    seen = {}
    await b.load(lambda: b.call("Page.navigate", {"url": base + "/config/"}))
    seen["menu"] = await b.js("$('#nav div.nav').map(function() { return $(this).text(); }).get()")
    seen["menu_links"] = await b.js(
        "$('#nav ul.nav2 > li > a').map(function() { return $(this).text() + ' ' + $(this).attr('href'); }).get()")
    seen["pages"] = {}
    for path in pages:
        seen["pages"][path] = await timed_page(b, base, path)
        await b.shot(os.path.join(shots, "page-%s.png" % shot_name(path)))
    seen["saves"] = {}
    for form in FORMS if saves else []:
        seen["saves"][form["form"]] = await save(b, base, shots, form)
    return seen


async def main():
    parser = browser_arguments()
    parser.add_argument("--pages", required=True, help="comma-separated addresses")
    parser.add_argument("--no-saves", action="store_true", help="the pages only, no form saved")
    options = parser.parse_args()
    b = Browser(options.chromium, options.user, options.password)
    await b.start()
    try:
        seen = await run(b, options.url, options.shots, [p for p in options.pages.split(",") if p],
                         not options.no_saves)
    finally:
        await b.stop()
    print(json.dumps(seen))


if __name__ == "__main__":
    asyncio.run(main())
