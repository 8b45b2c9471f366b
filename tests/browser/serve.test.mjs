// varnel serve in a real browser: Debian's chromium, headless, driven by playwright-core.
// The panel as the tool declares it, renders on change, the viewer's wipe, Save against
// the command line, and the server's refusals. Screenshots are kept in the artefacts
// folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  artifacts, decodePicture, launchBrowser, meanDifference, rawRequest, root, run, scratch, serve, varnel
} from './harness.mjs';

let folder, server, browser, page;
const renders = [];  // the bodies of the /api/render requests the page sent

before(async () => {
  folder = scratch('serve');
  // Outputs of formats that carry no time of writing (a TIFF has its DateTime), so that
  // equal settings give equal bytes.
  // A float input: the sample portrait as half-float EXR (at the starting settings the
  // tool's output is its input).
  run([path.join(root, 'samples/astronaut.png'), '-d', 'half', '-o', 'input.exr'], folder);
  server = await serve([path.join(folder, 'input.exr'), '-o', 'output.exr', '--lowfreq', 'low.png',
    '--highfreq', 'high.exr'], folder);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('request', (request) => {
    if (request.url().includes('/api/render')) renders.push(JSON.parse(request.postData()));
  });
  await page.goto(server.url);
  await waitForPicture('full');
});

after(async () => {
  await browser?.close();
  const ended = await server?.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server?.stderr());
});

async function shownNumber() {
  return Number(await page.evaluate(() => document.body.dataset.shown || 0));
}

// Waits until a render newer than `after` of this kind is on screen.
async function waitForPicture(kind, afterNumber = 0) {
  await page.waitForFunction(({ kind: wanted, afterNumber: last }) =>
    Number(document.body.dataset.shown || 0) > last && document.body.dataset.shownKind === wanted,
  { kind, afterNumber }, { timeout: 30000 });
}

// The shown picture's pixels, as the page decoded them, at a quarter of its size, and
// the size it has.
async function shownPixels(selector = '#base') {
  return page.evaluate((which) => {
    const img = document.querySelector(which);
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(img.naturalWidth / 4);
    canvas.height = Math.round(img.naturalHeight / 4);
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0, canvas.width, canvas.height);
    return {
      naturalWidth: img.naturalWidth, width: canvas.width, height: canvas.height,
      pixels: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data),
    };
  }, selector);
}

async function setText(id, text) {
  const before = await shownNumber();
  await page.fill('#text-' + id, text);
  await page.press('#text-' + id, 'Enter');
  await waitForPicture('full', before);
}

test('the panel shows the declared pages, controls and starting values', async () => {
  assert.equal(await page.textContent('#tool-name'), 'Varnel');
  assert.equal(await page.textContent('#tool-description'), 'Experimental Frequency Separation');
  assert.deepEqual(await page.locator('#tabs [role=tab]').allTextContents(), ['Settings', 'Channels']);
  assert.equal(await page.inputValue('#control-Colorspace'), 'RGB');
  assert.deepEqual(await page.locator('#control-Colorspace option').allTextContents(), ['RGB', 'HSV']);
  for (const id of ['Hue', 'Sat', 'Val', 'Red', 'Green', 'Blue'])
    assert.equal(await page.isChecked('#control-' + id), true, id + ' starts ticked');
  assert.equal(await page.inputValue('#text-Blend'), '1');
  assert.equal(await page.inputValue('#text-High'), '0');
  assert.equal(await page.inputValue('#text-Low'), '0');
  const slider = page.locator('#control-Blend');
  assert.deepEqual([await slider.getAttribute('min'), await slider.getAttribute('max')], ['0', '3']);
  assert.equal(await page.getAttribute('#control-High', 'max'), '0.01');
  assert.equal(await page.getAttribute('#control-Low', 'max'), '0.1');
  assert.match(await page.textContent('.credit'), /Frequency separation by Tavrin, 2019/);
  // The Settings page holds its controls in declared order; Channels is hidden.
  const order = await page.locator('#page-0 [id^=control-]').evaluateAll((nodes) => nodes.map((n) => n.id));
  assert.deepEqual(order, ['control-Colorspace', 'control-Hue', 'control-Sat', 'control-Val', 'control-High',
    'control-Blend', 'control-Low']);
  assert.equal(await page.isVisible('#control-Red'), false);
  await page.screenshot({ path: path.join(artifacts, 'panel-settings.png') });
  await page.click('#tab-1');
  assert.equal(await page.isVisible('#control-Red'), true);
  assert.equal(await page.isVisible('#control-High'), false);
  await page.screenshot({ path: path.join(artifacts, 'panel-channels.png') });
  // Arrow keys move between tabs.
  await page.focus('#tab-1');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.isVisible('#control-High'), true);
});

test('sizes show in pixels, and typed values are taken as the command line takes them', async () => {
  await setText('High', '12px');
  assert.equal(await page.textContent('#pixels-High'), '= 12 px of 512');
  await setText('Low', '0.25');  // beyond the slider's range of 0 to 0.1
  assert.equal(await page.getAttribute('#control-Low', 'class'), null);
  assert.match(await page.locator('#control-Low').evaluate((n) => n.closest('.control').className), /out-of-range/);
  assert.equal(await page.textContent('#pixels-Low'), '= 128 px of 512');
  // The command line comes in its own answer, which may follow the picture's.
  await page.waitForFunction(() => /--high 12px --low 0\.25/.test(document.querySelector('#command-line').textContent),
    null, { timeout: 10000 });
  await setText('Low', '0');
  await setText('High', '0');
});

test('a slider moved re-renders, proxy while dragging, full on release, and the picture changes', async () => {
  const still = await shownPixels();
  const box = await page.locator('#control-Blend').boundingBox();
  await setText('High', '0.004');
  const start = await shownNumber();
  renders.length = 0;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 3, y);
  await page.mouse.down();
  for (let step = 1; step <= 12; ++step) {
    await page.mouse.move(box.x + box.width / 3 + step * (box.width / 2) / 12, y);
    await page.waitForTimeout(30);
  }
  await page.mouse.up();
  await waitForPicture('full', start);
  assert.ok(renders.some((body) => body.proxy === true), 'proxy renders while dragging');
  assert.equal(renders.at(-1).proxy, false, 'a full render on release');
  assert.ok(Number(await page.inputValue('#text-Blend')) > 1.4, 'the slider moved');
  const moved = await shownPixels();
  assert.equal(moved.naturalWidth, 512);
  assert.ok(meanDifference(still, moved) > 2, 'the picture changed: ' + meanDifference(still, moved));
  assert.match(await page.textContent('#status'), /^full 512×512: render \d+ ms, on screen \d+ ms$/);
  // Keyboard: the arrow keys move a focused slider and render.
  const before = await shownNumber();
  const value = Number(await page.inputValue('#text-Blend'));
  await page.focus('#control-Blend');
  await page.keyboard.press('ArrowRight');
  await waitForPicture('full', before);
  assert.ok(Number(await page.inputValue('#text-Blend')) > value);
  await page.screenshot({ path: path.join(artifacts, 'viewer-output.png') });
});

test('the layers show, HighFreq with its gain', async () => {
  const output = await shownPixels();
  await page.click('#layer-HighFreq');
  await page.waitForFunction(() => document.querySelector('#base').dataset.source.includes('layer=HighFreq'));
  await page.waitForFunction(() => document.querySelector('#base').complete);
  assert.equal(await page.isVisible('#gain'), true);
  const detail = await shownPixels();
  assert.ok(meanDifference(output, detail) > 10, 'HighFreq differs from Output');
  await page.screenshot({ path: path.join(artifacts, 'viewer-highfreq.png') });
  await page.click('#layer-Output');
  await page.waitForFunction(() => document.querySelector('#base').dataset.source.includes('layer=Output'));
});

test('the wipe shows Input left of the line and Output right of it', async () => {
  await page.click('#layer-Input');
  await page.waitForFunction(() => document.querySelector('#base').dataset.source.includes('layer=Input'));
  await page.waitForTimeout(200);
  const view = page.locator('#view');
  const input = await decodePicture(browser, await view.screenshot());
  await page.click('#layer-Output');
  await page.waitForFunction(() => document.querySelector('#base').dataset.source.includes('layer=Output'));
  await page.waitForTimeout(200);
  const output = await decodePicture(browser, await view.screenshot());
  await page.click('#layer-Wipe');
  await page.locator('#wipe').fill('50');
  await page.waitForFunction(() => !document.querySelector('#top').hidden);
  await page.waitForTimeout(200);
  const wiped = await decodePicture(browser, await view.screenshot());
  await page.screenshot({ path: path.join(artifacts, 'viewer-wipe.png') });
  // The picture is fit to the view, centred: the line is at the view's middle.
  const middle = Math.round(wiped.width / 2);
  const left = [Math.round(wiped.width * 0.3), middle - 8], right = [middle + 8, Math.round(wiped.width * 0.7)];
  assert.ok(meanDifference(input, output, ...left) > 1, 'Input and Output differ');
  assert.ok(meanDifference(wiped, input, ...left) < 0.5, 'left of the line is Input');
  assert.ok(meanDifference(wiped, output, ...right) < 0.5, 'right of the line is Output');
  await page.click('#layer-Output');
});

test("the viewer's layers, their gain and the wipe's output are the panel's", async () => {
  // The panel as the server sends it, its outputs reordered, relabelled, their data flags
  // swapped and another main output: the viewer follows what it is told.
  const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await other.route('**/api/panel*', async (route) => {
    const panel = await (await route.fetch()).json();
    panel.outputs = panel.outputs.reverse().map((output) => ({ ...output, label: output.label + ' layer', data: !output.data }));
    panel.mainOutput = 'LowFreq';
    await route.fulfill({ json: panel });
  });
  try {
    await other.goto(server.url);
    await other.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 30000 });
    const buttons = await other.locator('#layers button').evaluateAll((nodes) => nodes.map((n) => [n.id, n.textContent]));
    assert.deepEqual(buttons, [['layer-HighFreq', 'HighFreq layer'], ['layer-LowFreq', 'LowFreq layer'],
      ['layer-Output', 'Output layer'], ['layer-Input', 'Input'], ['layer-Wipe', 'Wipe Input | LowFreq layer']]);
    // The main output is shown first; the data outputs, and only they, have the gain.
    assert.equal(await other.getAttribute('#layer-LowFreq', 'aria-checked'), 'true');
    assert.equal(await other.isVisible('#gain'), true);
    await other.click('#layer-HighFreq');
    assert.equal(await other.isVisible('#gain'), false);
    assert.match(await other.textContent('#display-note'), /; LowFreq layer, Output layer as 0\.5 \+ gain/);
    await other.click('#layer-Wipe');
    await other.waitForFunction(() => !document.querySelector('#top').hidden);
    assert.match(await other.getAttribute('#top', 'data-source'), /layer=LowFreq/);
    assert.match(await other.getAttribute('#base', 'data-source'), /layer=Input/);
  } finally {
    await other.close();
  }
});

test('pan and zoom: 1:1, fit, the wheel', async () => {
  await page.click('#actual');
  assert.equal(await page.textContent('#zoom'), '100%');
  await page.click('#fit');
  const fitted = await page.textContent('#zoom');
  const box = await page.locator('#view').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -400);
  assert.notEqual(await page.textContent('#zoom'), fitted);
  // Zoomed out, a full render comes as a picture no larger than the view shows; zoomed
  // back to 1:1 a sharp one follows.
  await page.mouse.wheel(0, 1200);
  const zoom = Number((await page.textContent('#zoom')).replace('%', '')) / 100;
  assert.ok(zoom < 0.5, 'zoomed out to ' + zoom);
  await setText('High', '0.005');
  const shrink = Math.floor(1 / zoom);
  assert.equal((await shownPixels()).naturalWidth, Math.ceil(512 / shrink));
  await page.click('#actual');
  await page.waitForFunction(() => document.querySelector('#base').naturalWidth === 512);
  await page.click('#fit');
  await setText('High', '0.004');
});

test('Save writes files byte-identical to those of the command line it shows', async () => {
  await page.selectOption('#control-Colorspace', 'HSV');
  await page.click('#tab-1');
  await page.uncheck('#control-Green');
  await page.click('#tab-0');
  await setText('Low', '9px');
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 60000 });
  const line = (await page.textContent('#command-line')).trim();
  assert.match(line, /^varnel \S+input\.exr --colorspace hsv --high 0\.004 --blend \S+ --low 9px --green off -o output\.exr --lowfreq low\.png --highfreq high\.exr$/);
  const again = scratch('serve-command-line');
  const args = line.split(' ').slice(1);
  run(args, again);
  for (const name of ['output.exr', 'low.png', 'high.exr']) {
    const saved = fs.readFileSync(path.join(folder, name));
    const written = fs.readFileSync(path.join(again, name));
    assert.ok(saved.equals(written), name + ' is the same bytes as the command line writes');
  }
  assert.deepEqual(fs.readdirSync(folder).sort(), ['high.exr', 'input.exr', 'low.png', 'output.exr'],
    'nothing else is written, no temporary file left');
});

test('a mask given to serve is named in the panel, shown in the preview and carried by Save', async () => {
  const masked = scratch('serve-mask');
  fs.copyFileSync(path.join(folder, 'input.exr'), path.join(masked, 'input.exr'));
  // None of the effect on the left half, all of it on the right.
  execFileSync('oiiotool', ['--pattern', 'constant:color=0', '256x512', '1', '--pattern', 'constant:color=1', '256x512', '1',
    '--mosaic', '2x1', '-d', 'uint8', '-o', path.join(masked, 'mask.png')]);
  const other = await serve(['input.exr', '--mask', 'mask.png', '--low', '9px', '-o', 'output.exr'], masked);
  const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await tab.goto(other.url);
    await tab.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 30000 });
    assert.match(await tab.textContent('#mask-file'), /^masked by mask\.png \(automatic\): Output$/);
    await tab.screenshot({ path: path.join(artifacts, 'serve-mask.png') });
    const view = tab.locator('#view');
    const output = await decodePicture(browser, await view.screenshot());
    await tab.click('#layer-Input');
    await tab.waitForFunction(() => document.querySelector('#base').dataset.source.includes('layer=Input'));
    await tab.waitForFunction(() => document.querySelector('#base').complete);
    await tab.waitForTimeout(200);
    const input = await decodePicture(browser, await view.screenshot());
    // The picture is fit to the view, centred: its halves are either side of the middle.
    const middle = Math.round(output.width / 2);
    assert.ok(meanDifference(output, input, Math.round(output.width * 0.3), middle - 8) < 0.5, 'no effect where the mask is 0');
    assert.ok(meanDifference(output, input, middle + 8, Math.round(output.width * 0.7)) > 1, 'the effect where the mask is 1');
    await tab.click('#save-button');
    await tab.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 60000 });
    const line = (await tab.textContent('#command-line')).trim();
    assert.match(line, /^varnel input\.exr --low 9px --mask mask\.png -o output\.exr$/);
    const again = scratch('serve-mask-command-line');
    // Copies with the files' times to the nanosecond (cp -p): the outputs record the
    // input they were made from.
    for (const name of ['input.exr', 'mask.png']) execFileSync('cp', ['-p', path.join(masked, name), path.join(again, name)]);
    run(line.split(' ').slice(1), again);
    assert.ok(fs.readFileSync(path.join(masked, 'output.exr')).equals(fs.readFileSync(path.join(again, 'output.exr'))),
      'Save writes the bytes of the command line it shows, the mask applied');
  } finally {
    await tab.close();
    await other.stop();
  }
});

// A request as any client could send it, with headers of its choosing.
function request(method, target, headers = {}, body) {
  return rawRequest(server, method, target, headers, body);
}

test('requests without the token, from another host or origin, or for other files are refused', async () => {
  const host = { Host: server.host };
  const token = server.token;
  const allowed = await request('GET', '/api/panel?token=' + token, host);
  assert.equal(allowed.status, 200);
  const cases = [
    ['no token', 'GET', '/api/panel', host, 403],
    ['no token for the page', 'GET', '/', host, 403],
    ['a wrong token', 'GET', '/api/panel?token=' + '0'.repeat(32), host, 403],
    ['a token one digit short', 'GET', '/api/panel?token=' + token.slice(1), host, 403],
    ['a foreign Host (DNS rebinding)', 'GET', '/api/panel?token=' + token, { Host: 'attacker.example:' + server.port }, 403],
    ['another port in Host', 'GET', '/api/panel?token=' + token, { Host: '127.0.0.1:1' }, 403],
    ['no Host', 'GET', '/api/panel?token=' + token, {}, 403],
    ['a foreign Origin', 'GET', '/api/panel?token=' + token, { ...host, Origin: 'http://attacker.example' }, 403],
    ['a null Origin', 'GET', '/api/panel?token=' + token, { ...host, Origin: 'null' }, 403],
    ['a cross-site fetch', 'GET', '/api/panel?token=' + token, { ...host, 'Sec-Fetch-Site': 'cross-site' }, 403],
    ['a POST with the token in the query only', 'POST', '/api/render?token=' + token, { ...host, 'Content-Type': 'application/json' }, 403],
    ['a path outside the page', 'GET', '/../../etc/passwd?token=' + token, host, 404],
    ['a file next to the input', 'GET', '/input.exr?token=' + token, host, 404],
    ['a layer named as a path', 'GET', '/api/picture?layer=../../etc/passwd&id=1&token=' + token, host, 404],
    ['another method', 'PUT', '/api/save', { ...host, 'X-Varnel-Token': token }, 405],
  ];
  for (const [name, method, target, headers, status] of cases) {
    const reply = await request(method, target, headers);
    assert.equal(reply.status, status, name + ': ' + reply.body);
    assert.ok(!reply.body.includes(token), name + ': the reply does not give the token away');
  }
  // Save writes only the outputs named on serve's command line, by their ID.
  const json = { ...host, 'X-Varnel-Token': token, 'Content-Type': 'application/json' };
  const elsewhere = path.join(folder, 'elsewhere.exr');
  for (const outputs of [[elsewhere], ['../elsewhere.exr'], []]) {
    const reply = await request('POST', '/api/save', json, JSON.stringify({ outputs }));
    assert.equal(reply.status, 400, JSON.stringify(outputs) + ': ' + reply.body);
  }
  assert.equal(fs.existsSync(elsewhere), false);
  // A page of another origin, in the browser, cannot read the server.
  const other = await browser.newPage();
  await other.goto('data:text/html,<p>elsewhere</p>');
  const attempt = await other.evaluate(async (url) => {
    try { const reply = await fetch(url); return 'read ' + reply.status; } catch (error) { return 'blocked'; }
  }, server.url.replace('/?', '/api/panel?'));
  assert.equal(attempt, 'blocked');
  await other.close();
});

test('the server survives a client that leaves in the middle of a render', async () => {
  const json = { Host: server.host, 'X-Varnel-Token': server.token, 'Content-Type': 'application/json' };
  for (let i = 0; i < 5; ++i) {
    const sent = http.request({ host: '127.0.0.1', port: server.port, method: 'POST', path: '/api/render', headers: json, setHost: false });
    sent.on('error', () => {});
    sent.end(JSON.stringify({ settings: { High: '0.01', Low: String(0.01 * i) }, proxy: false }));
    await new Promise((resolve) => setTimeout(resolve, 5));
    sent.destroy();
  }
  // A render of a client that left may arrive after this one and supersede it: ask again.
  let outcome = '';
  for (let attempt = 0; attempt < 20 && outcome !== 'done'; ++attempt) {
    const reply = await request('POST', '/api/render', json, JSON.stringify({ settings: {}, proxy: true }));
    assert.equal(reply.status, 200);
    outcome = JSON.parse(reply.body).outcome;
  }
  assert.equal(outcome, 'done');
});

test('Ctrl-C (SIGINT) stops a server with exit 0, leaving nothing behind', async () => {
  const quiet = scratch('serve-sigint');
  const second = await serve([path.join(folder, 'input.exr'), '-o', 'output.exr'], quiet);
  const reply = await fetch(second.url);
  assert.equal(reply.status, 200);
  assert.deepEqual(await second.stop('SIGINT'), { code: 0, signal: null }, second.stderr());
  assert.deepEqual(fs.readdirSync(quiet), []);
});
