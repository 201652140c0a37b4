// vxhost's web view in a real headless Chromium: `vxhost demo satec --http`
// against the simulated meters, the page read as a person would see it.
//
// VXHOST names the vxhost executable (its vxsim and plug-ins beside it);
// CHROMIUM the browser (default /usr/bin/chromium).  Without puppeteer-core
// (npm ci in tests/web) or the browser the run fails, naming what is missing
// (scripts/deps.sh provides both).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

const VXHOST = process.env.VXHOST || "";
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

let puppeteer = null;
let missing = "";
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (e) {
  missing = "puppeteer-core is not installed (npm ci in tests/web)";
}
if (!missing && !fs.existsSync(CHROMIUM)) missing = CHROMIUM + " is not there (apt-get install chromium)";
if (!missing && !fs.existsSync(VXHOST)) missing = "VXHOST must name the vxhost executable";
if (missing) throw new Error(missing + "; scripts/deps.sh provides it");

// The frozen meters' values, as the simulators serve them.
const PORT_A_DATA = ["2300", "2310", "2329", "1304", "1200", "1189", "2668", "2472", "2615", "970"];
const PORT_B_FLOAT = { 0: "230", 1: "231", 2: "233", 3: "13.04", 40: "5678.9" };
const RTC = ["45", "30", "12", "15", "3", "24", "6"];

// vxhost with the web view on a free port; resolves once it says where.
function startVxhost(args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(VXHOST, args, { stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    let out = "";
    const timer = setTimeout(() => { proc.kill("SIGKILL"); reject(new Error("no web view address:\n" + err)); }, 15000);
    proc.stdout.on("data", d => { out += d; });
    proc.stderr.on("data", d => {
      err += d;
      const url = /web view at (http:\/\/\S+\/)\n/.exec(err);
      const token = /need the token ([0-9a-f]+)/.exec(err);
      if (url && (token || /read-only/.test(err))) {
        clearTimeout(timer);
        resolve({ proc, url: url[1], token: token ? token[1] : "", output: () => out, errors: () => err });
      }
    });
    proc.on("exit", code => { clearTimeout(timer); reject(new Error("vxhost ended (" + code + "):\n" + err)); });
  });
}

async function stopVxhost(host) {
  if (!host || host.proc.exitCode !== null) return;
  const ended = new Promise(resolve => host.proc.once("exit", resolve));
  host.proc.kill("SIGINT");
  const timer = setTimeout(() => host.proc.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(timer);
}

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vxhost-web-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, userDataDir: profile, args });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", e => problems.push(e.message));
  await page.goto(url);
  await page.waitForSelector(".port[data-port='A'] .cell", { timeout: 15000 });
  return { page, problems };
}

// The shown values of a port's buffer, by address.
function cellsOf(page, port, buffer) {
  return page.evaluate((port, buffer) => {
    const cells = {};
    for (const c of document.querySelectorAll(`.port[data-port="${port}"] .buffer[data-buffer="${buffer}"] .cell`))
      cells[c.getAttribute("data-address")] = c.querySelector(".val").textContent;
    return cells;
  }, port, buffer);
}

function trafficRows(page) {
  return page.$$eval("#traffic tbody tr", rows => rows.map(r => ({
    port: r.querySelector(".port").textContent, dir: r.querySelector(".dir").textContent,
    hex: r.querySelector(".hex").textContent, ascii: r.querySelector(".ascii").textContent })));
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// Stops the demo's simulator whose arguments hold `form` (the one of a port).
function stopSimulator(host, form) {
  const sims = fs.readdirSync("/proc").filter(d => /^\d+$/.test(d)).map(pid => {
    try { return { pid: Number(pid), args: fs.readFileSync("/proc/" + pid + "/cmdline", "utf8").split("\0") }; } catch { return null; }
  }).filter(p => p && p.args.includes("--parent") && p.args[p.args.indexOf("--parent") + 1] === String(host.proc.pid));
  const sim = sims.find(p => p.args.includes(form));
  assert.ok(sim, JSON.stringify(sims));
  process.kill(sim.pid, "SIGTERM");
}

// A port's point table as shown: per row the full name, the name shown, value, unit, quality and its
// notes, description, and the value's colour; the folder rows' titles.
function pointsOf(page, port) {
  return page.evaluate(port => {
    const table = document.querySelector(`.port[data-port="${port}"] table.points`);
    const rows = [...table.querySelectorAll("tr.point")].map(r => ({
      name: r.getAttribute("data-point"), shown: r.querySelector(".name").textContent,
      value: r.querySelector(".v").textContent, unit: r.querySelector(".unit").textContent,
      quality: r.querySelector(".q").textContent, age: r.querySelector(".age").textContent,
      reason: r.querySelector(".reason").textContent, description: r.querySelector(".desc").textContent,
      color: getComputedStyle(r.querySelector("td.val")).color }));
    const folders = [...table.querySelectorAll("tr.folder")].map(r => r.textContent);
    return { rows, folders };
  }, port);
}

// vxhost run with the arguments and a browser, for the tests of one describe block.
function withVxhost(args) {
  const run = {};
  before(async () => {
    run.host = await startVxhost(args);
    run.chrome = await launchBrowser();
  });
  after(async () => {
    if (run.chrome) await run.chrome.close();
    await stopVxhost(run.host);
  });
  return run;
}

describe("web view of the satec demo", () => {
  const run = withVxhost(["demo", "satec", "--http", "127.0.0.1:0", "--interval", "300", "--sim-args", "--frozen"]);

  test("both ports' values as the simulators serve them, results ok", async () => {
    const { page, problems } = await openPage(run.chrome.browser, run.host.url);
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="B"] .buffer[data-buffer="FLOAT"] .cell').length >= 47);
    const a = await cellsOf(page, "A", "WORD");
    assert.deepEqual(PORT_A_DATA.map((_, i) => a[i]), PORT_A_DATA);
    assert.deepEqual([200, 201, 202, 203, 204, 205, 206].map(i => a[i]), RTC);
    const b = await cellsOf(page, "B", "FLOAT");
    for (const [address, value] of Object.entries(PORT_B_FLOAT)) assert.equal(b[address], value, "FLOAT[" + address + "]");
    const rows = await page.$$eval(".port .methods tbody tr", rs => rs.map(r => r.querySelector(".result").textContent));
    assert.deepEqual(rows, Array(6).fill("1 ok"));
    const facts = await page.$eval('.port[data-port="A"] .line-state', e => e.textContent);
    assert.equal(facts, "open");
    // The frozen meters change nothing after the first cycle: no cell stays marked.
    await page.waitForFunction(() => Number(document.querySelector('.port[data-port="A"] .cycle').textContent) >= 3);
    await page.waitForFunction(() => document.querySelectorAll(".cell.changed").length === 0, { timeout: 5000 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the traffic pane fills, pauses and clears", async () => {
    const { page } = await openPage(run.chrome.browser, run.host.url);
    await page.waitForFunction(() => document.querySelectorAll("#traffic tbody tr").length >= 12);
    const rows = await trafficRows(page);
    for (const r of rows) assert.match(r.hex, /^[0-9A-F]{2}( [0-9A-F]{2})*$/);
    // Port A's DATA request in Modbus RTU, and port B's ASCII requests.
    assert.ok(rows.some(r => r.port === "A" && r.dir === "TX" && r.hex === "01 03 01 00 00 0A C4 31"), JSON.stringify(rows));
    assert.ok(rows.some(r => r.port === "A" && r.dir === "RX" && r.hex.startsWith("01 03 14 08 FC")));
    assert.ok(rows.some(r => r.port === "B" && r.dir === "TX" && r.ascii.startsWith("!")));

    await page.click("#traffic-pause");
    const held = (await trafficRows(page)).length;
    await sleep(1000);
    assert.equal((await trafficRows(page)).length, held);
    assert.match(await page.$eval("#traffic-count", e => e.textContent), /paused, [1-9]\d* not shown/);
    await page.click("#traffic-pause");
    // Frames come in batches, several at once: the pane is looked at in the same turn as the click.
    assert.equal(await page.evaluate(() => {
      document.getElementById("traffic-clear").click();
      return document.querySelectorAll("#traffic tbody tr").length;
    }), 0);
    await page.waitForFunction(() => document.querySelectorAll("#traffic tbody tr").length >= 4);
    await page.close();
  });

  test("a picked value is plotted", async () => {
    const { page } = await openPage(run.chrome.browser, run.host.url);
    // Port A has a point list: its cells are one click away.
    await page.click('.port[data-port="A"] details.cells-view > summary');
    await page.click('.port[data-port="A"] .buffer[data-buffer="WORD"] .cell[data-address="0"]');
    await page.waitForFunction(() => document.querySelector("#trend-legend").textContent.includes("A WORD[0] = 2300"));
    assert.equal(await page.$eval('.port[data-port="A"] .cell[data-address="0"]', e => e.classList.contains("picked")), true);
    await page.close();
  });

  test("a write without the token is refused; with it, it reaches the meter", async () => {
    const { page } = await openPage(run.chrome.browser, run.host.url);
    // Read-only until the token is given; port B takes no writes at all.
    assert.equal(await page.$eval('.port[data-port="A"] form.write button', b => b.disabled), true);
    assert.equal(await page.$('.port[data-port="B"] form.write'), null);
    const refused = await page.evaluate(async () => {
      const res = await fetch("/api/ports/A/write", { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ write: "word", station: 1, address: "0x0120", value: 70000.9, kind: "DIRECT" }) });
      return { status: res.status, body: await res.json() };
    });
    assert.equal(refused.status, 403);
    assert.match(refused.body.error, /token/);

    await page.$eval("#token", (input, token) => { input.value = token; input.dispatchEvent(new Event("change")); }, run.host.token);
    assert.equal(await page.$eval('.port[data-port="A"] form.write button', b => b.disabled), false);
    const form = '.port[data-port="A"] form.write';
    await page.select(form + " select[name=write]", "word");
    for (const [name, value] of [["address", "0x0120"], ["value", "70000.9"], ["kind", "DIRECT"]]) {
      await page.$eval(`${form} input[name=${name}]`, (e, v) => { e.value = v; }, value);
    }
    await page.click(form + " button");
    await page.waitForFunction(() => /1 ok$/.test(document.querySelector('.port[data-port="A"] .write-result').textContent),
                               { timeout: 15000 });
    const shown = await page.$eval('.port[data-port="A"] .write-result', e => e.textContent);
    assert.equal(shown, 'write-word station 1 address 288 (0x0120, read as 120) value 70000.9 kind "DIRECT" mode 0: 1 ok');
    // The write went out on port A's line, and vxhost reported it as any write.
    assert.match(run.host.output(), /port A: write-word station 1 address 288 \(0x0120, read as 120\) value 70000\.9 kind "DIRECT" mode 0: 1 ok/);
    await page.close();
  });
});

describe("web view of the satec demo with every answer dropped", () => {
  const run = withVxhost(["demo", "satec", "--http", "127.0.0.1:0", "--sim-args", "--drop 1"]);

  test("each port's results turn to the time-out within one cycle", async () => {
    const page = await run.chrome.browser.newPage();
    await page.goto(run.host.url);
    await page.waitForSelector(".port[data-port='B'] .methods tr[data-method='2']");
    // One cycle: three scan methods of at most MAX_TIME_OUT_READ (2 s) each, and some slack.
    await page.waitForFunction(() => [...document.querySelectorAll(".port .methods tbody tr")]
      .every(r => r.querySelector(".result").textContent === "1001 time-out"), { timeout: 12000 });
    const failed = await page.$$eval(".port .methods tbody tr", rs => rs.map(r => [r.className, r.querySelector(".failed").textContent]));
    for (const [cls, count] of failed) {
      assert.equal(cls, "failed");
      assert.ok(Number(count) >= 1);
    }
    // The requests still go out; no answer comes back.
    const rows = await trafficRows(page);
    assert.ok(rows.some(r => r.dir === "TX"));
    assert.ok(!rows.some(r => r.dir === "RX"));
    await page.close();
  });
});

describe("web view of the satec demo, by scan method", () => {
  const run = withVxhost(["demo", "satec", "--http", "127.0.0.1:0", "--interval", "300", "--sim-args", "--frozen"]);

  test("each scan method shows its station, kind, range and the values it stored", async () => {
    const { page, problems } = await openPage(run.chrome.browser, run.host.url);
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="A"] section.method[data-method="2"] table.values tr').length === 7);
    const methods = await page.$$eval('.port[data-port="A"] section.method', boxes => boxes.map(b => ({
      method: b.getAttribute("data-method"),
      head: b.querySelector("h3").textContent,
      rows: [...b.querySelectorAll("table.values tr")].map(r => [r.querySelector("th").textContent, r.querySelector(".val").textContent]),
    })));
    assert.deepEqual(methods.map(m => m.method), ["0", "1", "2"]);
    assert.match(methods[0].head, /#0 DATA/);
    assert.match(methods[0].head, /station 1 “Meter A”/);
    assert.match(methods[0].head, /WORD\[0\.\.9\] from address 0, 10 cells/);
    assert.match(methods[0].head, /1 ok/);
    assert.match(methods[2].head, /#2 RTC.*WORD\[200\.\.206\]/);
    // The values under the method that stored them, as the simulator serves them.
    assert.deepEqual(methods[0].rows, PORT_A_DATA.map((v, i) => ["WORD[" + i + "]", v]));
    assert.deepEqual(methods[2].rows, RTC.map((v, i) => ["WORD[" + (200 + i) + "]", v]));
    // Nothing is marked as not current while the polls succeed.
    assert.equal(await page.$$eval(".port section.method.stale", b => b.length), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a stopped simulator turns its port's values stale, with the time of the last good poll", async () => {
    const { page } = await openPage(run.chrome.browser, run.host.url);
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="A"] section.method table.values tr').length >= 10);
    // Port A's meter is the simulator started with the Modbus form.
    stopSimulator(run.host, "modbus");
    // One cycle with time-outs of 2 s at the most, and some slack.
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="A"] section.method.stale').length === 3,
                               { timeout: 15000 });
    const note = await page.$eval('.port[data-port="A"] section.method[data-method="0"] .stale-note', e => e.textContent);
    assert.match(note, /^Not current \(.+\): last good poll at \d\d:\d\d:\d\d\.\d{3}, [\d.]+ (s|min)/);
    // The old values stay, greyed.
    const shown = await page.$eval('.port[data-port="A"] section.method[data-method="0"] table.values tr .val',
                                   e => ({ text: e.textContent, color: getComputedStyle(e).color }));
    assert.equal(shown.text, PORT_A_DATA[0]);
    assert.equal(shown.color, "rgb(154, 163, 171)");
    // Port B polls on, current.
    assert.equal(await page.$$eval('.port[data-port="B"] section.method.stale', b => b.length), 0);
    // A line that is lost is shown so.
    await page.waitForFunction(() => document.querySelector('.port[data-port="A"]').classList.contains("line-down"), { timeout: 15000 });
    assert.match(await page.$eval('.port[data-port="A"] .line-state', e => e.textContent), /^lost: /);
    await page.close();
  });
});

describe("web view of the gmpc2 demo", () => {
  const run = withVxhost(["demo", "gmpc2", "--http", "127.0.0.1:0", "--interval", "300"]);

  test("a text value is shown whole, under its scan method and in its grid cell", async () => {
    const page = await run.chrome.browser.newPage();
    await page.goto(run.host.url);
    const row = '.port[data-port="M"] section.method[data-method="16"] table.values tr[data-buffer="STRING"][data-address="190"]';
    await page.waitForSelector(row, { timeout: 20000 });
    const shown = await page.$eval(row + " .val", e => ({ text: e.textContent, whole: e.scrollWidth <= e.clientWidth, title: e.parentElement.title }));
    assert.deepEqual(shown, { text: "DPR V2.10", whole: true, title: "STRING[190] = DPR V2.10" });
    const cell = '.port[data-port="M"] .buffer[data-buffer="STRING"] .cell[data-address="190"]';
    const inGrid = await page.$eval(cell, e => ({ text: e.querySelector(".val").textContent, title: e.title,
      whole: e.querySelector(".val").scrollWidth <= e.querySelector(".val").clientWidth }));
    assert.deepEqual(inGrid, { text: "DPR V2.10", title: "STRING[190] = DPR V2.10", whole: true });
    assert.match(await page.$eval('.port[data-port="M"] section.method[data-method="16"] h3', e => e.textContent), /#16 DPR/);
    await page.close();
  });
});

describe("web view of the satec demo, by point", () => {
  const run = withVxhost(["demo", "satec", "--http", "127.0.0.1:0", "--interval", "300", "--sim-args", "--frozen"]);

  test("the point list's names, values with units, quality and descriptions; stale ones marked", async () => {
    const { page, problems } = await openPage(run.chrome.browser, run.host.url);
    await page.setViewport({ width: 1500, height: 1000 });
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="A"] table.points tr.point.good').length === 20,
                               { timeout: 15000 });
    let a = await pointsOf(page, "A");
    const byName = Object.fromEntries(a.rows.map(r => [r.name, r]));
    // The meter's words scaled as examples/satec-points.csv says, in the list's order, grouped by folder.
    assert.deepEqual(a.rows.slice(0, 4).map(r => [r.name, r.shown, r.value, r.unit]),
      [["voltage/V1", "V1", "230", "V"], ["voltage/V2", "V2", "231", "V"], ["voltage/V3", "V3", "232.9", "V"],
       ["current/I1", "I1", "13.04", "A"]]);
    assert.deepEqual([byName["power/kW1"].value, byName["power/kW1"].unit], ["2.668", "kW"]);
    assert.deepEqual(a.rows.filter(r => r.name.startsWith("clock/")).map(r => r.value), RTC);
    assert.match(byName["status/bit0"].value, /^(true|false)$/);
    assert.equal(byName["status"].shown, "status");
    assert.deepEqual(a.folders, ["voltage/", "current/", "power/", "status/", "clock/"]);
    assert.equal(byName["voltage/V1"].description, "Voltage L1 (register 0100h, 0.1 V)");
    for (const r of a.rows) {
      assert.equal(r.quality, "good", r.name);
      assert.match(r.age, /^[\d.]+ s ago$/, r.name);
      assert.equal(r.reason, "");
    }
    // Port B has no point list: a point per stored cell, named from its scan method; its cells shown at once.
    const b = await pointsOf(page, "B");
    assert.ok(b.rows.some(r => r.name === "Meter_B/DATA/FLOAT_0" && r.value === "230"), JSON.stringify(b.rows.slice(0, 3)));
    assert.deepEqual(await page.$$eval(".port details.cells-view", ds => ds.map(d => d.open)), [false, true]);

    stopSimulator(run.host, "modbus");
    // One cycle with time-outs of 2 s at the most, and some slack.
    await page.waitForFunction(() => document.querySelectorAll('.port[data-port="A"] table.points tr.point.stale').length === 20,
                               { timeout: 15000 });
    a = await pointsOf(page, "A");
    const v1 = a.rows[0];
    assert.equal(v1.value, "230");  // the last good value stays, greyed
    assert.equal(v1.color, "rgb(154, 163, 171)");
    assert.equal(v1.quality, "stale");
    assert.match(v1.age, /^last good \d\d:\d\d:\d\d\.\d{3}, [\d.]+ s ago$/);
    assert.match(v1.reason, /^(1001 time-out|line )/);
    assert.equal((await pointsOf(page, "B")).rows.filter(r => r.quality !== "good").length, 0);
    await page.evaluate(() => document.querySelector('.port[data-port="A"]').scrollIntoView());
    const shot = path.join(process.env.VXHOST_SCREENSHOTS || os.tmpdir(), "vxhost-web-points.png");
    await page.screenshot({ path: shot, fullPage: false });
    assert.ok(fs.statSync(shot).size > 10000, shot);
    console.log("# screenshot: " + shot);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a point list's texts are shown as text, never as markup; numbers in the digits they carry", async () => {
    const { page, problems } = await openPage(run.chrome.browser, run.host.url);
    const evil = '<img src=x onerror="window.hit=1">';
    const shown = await page.evaluate(evil => {
      onSnapshot({ time: new Date().toISOString(), traffic: [], ports: [{
        port: "X" + evil, no: 9, driver: evil, device: evil, line: null, cycle: 0, writes: false, point_list: true,
        methods: [], values: [],
        points: [{ name: "f" + evil + "/p", type: "float32", unit: evil, description: evil, writable: false,
                   value: evil, quality: "bad", last_good: null, reason: evil },
                 ...[["float32", 13.12399959564209], ["float64", 13.040000000000001], ["float32", 98765.3984375], ["int64", -5], ["int64", 9007199254740991]]
                   .map(([type, value], i) => ({ name: "n" + i, type, unit: "", description: "", writable: false, value,
                                                 quality: "good", last_good: null, reason: null }))] }] });
      const row = document.querySelector("table.points tr.point");
      const numbers = [...document.querySelectorAll("table.points tr.point")].slice(1).map(r => r.querySelector(".v").textContent);
      return { images: document.querySelectorAll("#ports img").length, name: row.querySelector(".name").textContent,
               folder: document.querySelector("table.points tr.folder").textContent, unit: row.querySelector(".unit").textContent,
               description: row.querySelector(".desc").textContent, reason: row.querySelector(".reason").textContent, numbers };
    }, evil);
    assert.deepEqual(shown, { images: 0, name: "p", folder: "f" + evil + "/", unit: evil, description: evil, reason: evil,
                              numbers: ["13.124", "13.04", "98765.4", "-5", "9007199254740991"] });
    assert.equal(await page.evaluate(() => window.hit), undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
