// The page in a real browser: Debian's chromium, driven by playwright-core, against the real
// core served by zarvo-harness on 127.0.0.1. Each test file starts one harness with a fresh
// data folder and one browser with a fresh profile, and ends both.
import { execFileSync, spawn } from "node:child_process";
import {
  accessSync,
  constants,
  mkdirSync,
  mkdtempSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { afterAll, beforeAll, beforeEach } from "vitest";

const START_MS = 20000;

function required(name, what) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: it must name ${what} (ctest sets it)`);
  return value;
}

function onPath(program) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (!dir) continue;
    const file = join(dir, program);
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${program} is not on PATH: install it (scripts/setup)`);
}

// The folder that keeps what the tests leave behind to look at, such as screenshots.
export function artifact(name) {
  const dir = required("ZARVO_ARTIFACTS", "the folder for test artifacts");
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

const ORACLE = new URL("../../compose/data/oracle.py", import.meta.url)
  .pathname;

// What Python's email package, strict, reads in a raw message (see tests/compose/data/oracle.py);
// throws on any defect.
export function parsedMail(raw) {
  const dir = mkdtempSync(join(tmpdir(), "zarvo-sent-"));
  try {
    const file = join(dir, "sent.eml");
    writeFileSync(file, raw);
    return JSON.parse(execFileSync("python3", [ORACLE, file]).toString());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Starts zarvo-fakes (the tests' fake Gmail and fake AI provider) with the mailboxes `mail`
// (see tests/harness/fakes_main.cpp). Answers their addresses, the scripting calls and stop().
export async function startFakes(mail) {
  const program = required("ZARVO_FAKES", "the zarvo-fakes binary");
  const dir = mkdtempSync(join(tmpdir(), "zarvo-fakes-"));
  const file = join(dir, "mail.json");
  writeFileSync(file, JSON.stringify(mail));
  const child = spawn(program, ["--mail", file], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const urls = await new Promise((resolve, reject) => {
    const found = {};
    const timer = setTimeout(
      () =>
        reject(new Error(`zarvo-fakes did not start within ${START_MS} ms`)),
      START_MS,
    );
    child.once("error", reject);
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^(gmail|ai) (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) found[match[1]] = match[2];
      if (found.gmail && found.ai) {
        clearTimeout(timer);
        resolve(found);
      }
    });
  });
  const control = async (path, init) => {
    const response = await fetch(urls.gmail + "/control/" + path, init);
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    return response.json();
  };
  return {
    ...urls,
    // The model's text for the next request, held at `gate` when one is named.
    reply: (text, gate = "") =>
      control(`ai/reply?gate=${encodeURIComponent(gate)}`, {
        method: "POST",
        body: text,
      }),
    release: (gate) =>
      control(`ai/release?gate=${encodeURIComponent(gate)}`, {
        method: "POST",
      }),
    aiCount: async () => (await control("ai/count")).count,
    // The last request's {model, path, key}, or null before the first.
    aiLast: () => control("ai/last"),
    labelsOf: async (account, thread) =>
      (
        await control(
          `gmail/labels?account=${encodeURIComponent(account)}&thread=${encodeURIComponent(thread)}`,
        )
      ).labels,
    // The mail the account sent, oldest first: [{raw (its bytes), thread_id, draft_id}].
    sent: async (account) =>
      (
        await control(`gmail/sent?account=${encodeURIComponent(account)}`)
      ).sent.map((mail) => ({ ...mail, raw: Buffer.from(mail.raw, "base64") })),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Lines of a child's output, the first one that `match` turns into a value.
function firstLine(child, match, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`${what} did not start within ${START_MS} ms`)),
      START_MS,
    );
    child.once("error", reject);
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const value = match(line);
      if (value === undefined) return;
      clearTimeout(timer);
      lines.close();
      resolve(value);
    });
  });
}

// A Secret Service of the test's own: a private session bus with gnome-keyring's secrets
// component on it, its login keyring made and unlocked under a temporary home. Answers the
// bus's address (for startHarness's `keyring`) and stop().
export async function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), "zarvo-keyring-"));
  const bus = spawn(
    "dbus-daemon",
    ["--session", "--nofork", "--print-address"],
    // Its one complaint, about the file limit of a process without the right to raise it, is noise.
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const address = await firstLine(
    bus,
    (line) => line.trim() || undefined,
    "dbus-daemon",
  );
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const daemon = spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--unlock", "--components=secrets"],
    { env, stdio: ["pipe", "ignore", "ignore"] },
  );
  daemon.stdin.end("keyring test password");
  const owned = () =>
    new Promise((resolve) => {
      const ask = spawn(
        "dbus-send",
        [
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.DBus",
          "/org/freedesktop/DBus",
          "org.freedesktop.DBus.NameHasOwner",
          "string:org.freedesktop.secrets",
        ],
        { env, stdio: ["ignore", "pipe", "ignore"] },
      );
      let out = "";
      ask.stdout.on("data", (chunk) => (out += chunk));
      ask.once("exit", () => resolve(/boolean true/.test(out)));
    });
  const until = Date.now() + START_MS;
  while (!(await owned())) {
    if (Date.now() > until || daemon.exitCode !== null)
      throw new Error("gnome-keyring-daemon did not start");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const end = (child) =>
    child.exitCode === null && child.signalCode === null
      ? new Promise((resolve) => {
          child.once("exit", resolve);
          child.kill("SIGTERM");
        })
      : Promise.resolve();
  return {
    address,
    async stop() {
      await end(daemon);
      await end(bus);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Starts zarvo-harness on a free port of 127.0.0.1 with its own data folder. `settings`, when
// given, is written as the stored settings document before the core starts; `fakes` (from
// startFakes) puts the core on the fake Gmail and AI provider, signed in as `accounts`;
// `keyring` (from startKeyring) keeps its secrets in that Secret Service.
export async function startHarness({
  demo = false,
  settings,
  fakes,
  accounts = [],
  keyring,
} = {}) {
  const program = required("ZARVO_HARNESS", "the zarvo-harness binary");
  const dataDir = mkdtempSync(join(tmpdir(), "zarvo-e2e-"));
  if (settings)
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify(settings));
  const args = [
    "--port",
    "0",
    "--data-dir",
    dataDir,
    ...(demo ? ["--demo"] : []),
    ...(fakes ? ["--gmail", fakes.gmail, "--ai", fakes.ai] : []),
    ...accounts.flatMap((account) => ["--account", account]),
    ...(keyring ? ["--keyring"] : []),
  ];
  // The environment's ZARVO_DEMO would turn on demo mode by itself.
  const env = { ...process.env };
  delete env.ZARVO_DEMO;
  if (keyring) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
  // Signing in to the fake Gmail needs an OAuth client, any client.
  if (fakes) {
    env.GOOGLE_CLIENT_ID = "test-client.apps.googleusercontent.com";
    env.GOOGLE_CLIENT_SECRET = "test-client-secret";
  }
  const child = spawn(program, args, {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve(signal ?? code)),
  );
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () =>
        fail(new Error(`zarvo-harness did not start within ${START_MS} ms`)),
      START_MS,
    );
    let settled = false;
    const settle = (f) => (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      f(value);
    };
    const fail = settle((error) => {
      child.kill("SIGKILL");
      rmSync(dataDir, { recursive: true, force: true });
      reject(error);
    });
    child.once("error", (error) =>
      fail(new Error(`can't run ${program}: ${error.message}`)),
    );
    exited.then((status) =>
      fail(
        new Error(
          `zarvo-harness ended (${status}) before listening: ${stderr}`,
        ),
      ),
    );
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) settle(resolve)(match[1]);
    });
  });

  return {
    url,
    dataDir,
    exited,
    // A command of the core, as the page calls it; rejects with the core's error text.
    async invoke(command, args = {}) {
      const response = await fetch(
        `${url}/ipc/${encodeURIComponent(command)}`,
        {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args),
        },
      );
      const text = await response.text();
      if (!response.ok) throw new Error(`${command}: ${text}`);
      return JSON.parse(text);
    },
    async emit(event, payload) {
      const response = await fetch(
        `${url}/test/emit/${encodeURIComponent(event)}`,
        {
          method: "POST",
          body: payload === undefined ? "" : JSON.stringify(payload),
        },
      );
      if (!response.ok)
        throw new Error(
          `emit ${event}: ${response.status} ${await response.text()}`,
        );
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const late = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(late);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Chromium flags that keep the browser off the network and free of first-run work. Chromium
// keeps only the last --disable-features, so the list carries the driver's network-related
// ones too.
const offline = [
  "--headless=new",
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-default-apps",
  "--disable-extensions",
  "--metrics-recording-only",
  "--no-proxy-server",
  "--disable-features=Translate,OptimizationHints,MediaRouter,NetworkTimeServiceQuerying,PreconnectToSearch,AimEnabled",
  "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
];

// Starts chromium with a fresh profile and opens one page; close() ends the browser and removes
// the profile.
export async function launchBrowser({ width = 1280, height = 800 } = {}) {
  const executablePath = onPath("chromium");
  const profile = mkdtempSync(join(tmpdir(), "zarvo-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // The sandbox can't run as root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: offline,
    viewport: { width, height },
    timeout: START_MS,
  });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and waits until start-up has shown the sign-in card or the main window and the
// page's event stream is open, so that an event emitted from then on reaches it.
export async function openPage(page, harness) {
  const stream = page.waitForResponse(
    (response) => new URL(response.url()).pathname === "/events",
  );
  await page.goto(harness.url + "/index.html");
  await page
    .locator("#signin:not([hidden]), #app:not([hidden])")
    .first()
    .waitFor({ state: "visible" });
  await stream;
}

// Reopens the page with the theme setting `theme` (written through the core, as a settings file
// from an earlier run would be) in a system that prefers the colour scheme `scheme`.
export async function reloadWithTheme(page, harness, theme, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  const value = await harness.invoke("get_settings");
  value.appearance = { ...value.appearance, theme };
  await harness.invoke("set_settings", { value });
  await page.reload();
  await page.locator("#app").waitFor({ state: "visible" });
}

// The demo page in one browser for a file's tests, opened anew before each with its rows shown.
// `calls` holds the commands the page sent during the test, as {name, args}; `page` and
// `harness` are there once the file's first hook has run.
export function demoPageEachTest(settings) {
  const session = demoSession(settings);
  session.calls = [];
  beforeAll(() =>
    session.page.on("request", (request) => {
      const { pathname } = new URL(request.url());
      if (pathname.startsWith("/ipc/"))
        session.calls.push({
          name: decodeURIComponent(pathname.replace(/^\/ipc\//, "")),
          args: request.postDataJSON(),
        });
    }),
  );
  beforeEach(async () => {
    session.calls.length = 0;
    await session.page.unrouteAll({ behavior: "wait" });
    await openDemo(session);
  });
  return session;
}

// The same, opened once for all of a file's cases, which run on from one another's state;
// `take` is handed the session once the list shows.
export function demoPageForAll(settings, take) {
  const session = demoSession(settings);
  beforeAll(async () => {
    await openDemo(session);
    take(session);
  });
}

// A harness signed in to the tests' fake Gmail with the mailboxes `mail` (as startFakes takes
// them) and a browser page for it, all stopped after the file; with `keyring` the core keeps its
// secrets in a Secret Service of the test's own. `fakes`, `harness`, `page` (and `keyring`) are
// there once the file's first hook has run.
export function gmailSession({ mail, settings, keyring = false }) {
  return browserSession(async (session) => {
    if (keyring) session.keyring = await startKeyring();
    session.fakes = await startFakes(mail);
    session.harness = await startHarness({
      fakes: session.fakes,
      keyring: session.keyring,
      accounts: Object.keys(mail),
      settings,
    });
  });
}

// The same, its page opened once for all of a file's cases with every seeded Inbox thread shown;
// `prepare`, when given, is run on the session before the page opens, and `take` is handed the
// session once the rows show.
export function gmailPageForAll({ prepare, ...options }, take) {
  const session = gmailSession(options);
  beforeAll(async () => {
    await prepare?.(session);
    await openPage(session.page, session.harness);
    for (const { threads = [] } of Object.values(options.mail))
      for (const { id } of threads.filter((t) => t.labels.includes("INBOX")))
        await session.page
          .locator(`#threads .thread-row[data-id="${id}"]`)
          .waitFor();
    take(session);
  });
}

// A harness on the demo accounts and a browser page for it, both stopped after the file; `harness`
// and `page` are there once the file's first hook has run.
export function demoSession(settings) {
  return browserSession(async (session) => {
    session.harness = await startHarness({ demo: true, settings });
  });
}

// What `start` puts on the session (its harness and what that runs on) and a browser page, all
// stopped after the file.
function browserSession(start) {
  const session = { harness: null, page: null };
  let browser;
  beforeAll(async () => {
    await start(session);
    browser = await launchBrowser({ width: 1280, height: 800 });
    session.page = browser.page;
  });
  afterAll(async () => {
    await browser?.close();
    for (const part of ["harness", "fakes", "keyring"])
      await session[part]?.stop();
  });
  return session;
}

async function openDemo({ page, harness }) {
  await openPage(page, harness);
  await page.locator("#threads .thread-row").first().waitFor();
}

// Whether what shows at the middle of the window belongs to the element `selector` names: the
// one on top of whatever else is open.
export const onTop = (page, selector) =>
  page.evaluate(
    (inside) =>
      document
        .elementFromPoint(innerWidth / 2, innerHeight / 2)
        ?.closest(inside) !== null,
    selector,
  );

// The Inbox's thread ids as the core has them, and the rows' ids as the list shows them.
export const inboxIds = async (harness) =>
  (await harness.invoke("threads", { label: "INBOX", accounts: null })).map(
    (r) => r.id,
  );
export const shownIds = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#threads .thread-row")].map(
      (e) => e.dataset.id,
    ),
  );
