// varnel serve's A/B in a real browser (Debian's chromium through playwright-core): a
// snapshot kept on the server while newer renders come, the toggle and the wipe between
// it and the live render, the wipe's A and B pickers, and Restore, held against the
// command line the snapshot shows, run with the varnel binary and read back with
// OpenImageIO's oiiotool. Screenshots are kept in the artefacts folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  artifacts, decodePicture, launchBrowser, meanDifference, rawRequest, root, run, scratch, serve, varnel
} from './harness.mjs';

let folder, server, browser, page;
let snapshot = null;  // the snapshot's reply, as the server gave it

before(async () => {
  folder = scratch('ab');
  // EXR outputs carry no time of writing, so that equal settings give equal bytes.
  run([path.join(root, 'samples/astronaut.png'), '-d', 'half', '-o', 'input.exr'], folder);
  server = await serve([path.join(folder, 'input.exr'), '-o', 'output.exr', '--lowfreq', 'low.exr',
    '--highfreq', 'high.exr'], folder);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await waitForPicture(page);
});

after(async () => {
  await browser?.close();
  const ended = await server?.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server?.stderr());
});

async function shownNumber(tab = page) {
  return Number(await tab.evaluate(() => document.body.dataset.shown || 0));
}

// Waits until a full render newer than `afterNumber` is on screen.
async function waitForPicture(tab, afterNumber = 0) {
  await tab.waitForFunction((last) =>
    Number(document.body.dataset.shown || 0) > last && document.body.dataset.shownKind === 'full',
  afterNumber, { timeout: 30000 });
}

async function setText(id, text) {
  const before = await shownNumber();
  await page.fill('#text-' + id, text);
  await page.press('#text-' + id, 'Enter');
  await waitForPicture(page, before);
}

// A change made by `act` on a combo or a box, once its render is on screen.
async function setControl(act) {
  const before = await shownNumber();
  await act();
  await waitForPicture(page, before);
}

// What the viewer draws: per side, the render's id, live or snapshot, and the layer.
async function drawn(tab = page) {
  return JSON.parse(await tab.evaluate(() => document.body.dataset.drawn || '[]'));
}

// Waits until the pictures drawn are these sides (ids of renders), and both are on screen.
async function waitForDrawn(sides, tab = page) {
  await tab.waitForFunction((wanted) => {
    const now = JSON.parse(document.body.dataset.drawn || '[]');
    const images = [document.querySelector('#base'), document.querySelector('#top')];
    return JSON.stringify(now) === JSON.stringify(wanted) &&
      wanted.every((side, i) => new URLSearchParams(images[i].dataset.source.split('?')[1]).get('id') === String(side.id) &&
        images[i].dataset.source.includes('layer=' + side.layer));
  }, sides, { timeout: 10000 });
}

// The bytes of the picture the page shows in `selector`, fetched again from its address.
async function pictureBytes(selector, tab = page) {
  return Buffer.from(await tab.evaluate(async (which) => {
    const response = await fetch(document.querySelector(which).dataset.source);
    return Array.from(new Uint8Array(await response.arrayBuffer()));
  }, selector));
}

// A layer's button text.
async function label(layer) {
  return page.textContent('#layer-' + layer);
}

async function viewShot(name) {
  await page.waitForTimeout(150);  // the decoded picture painted
  const shot = await page.locator('#view').screenshot();
  fs.writeFileSync(path.join(artifacts, name), shot);
  return decodePicture(browser, shot);
}

// A command line the page shows, run with the built varnel in `cwd`.
function runCommandLine(line, cwd) {
  assert.match(line, /^varnel /);
  fs.mkdirSync(cwd, { recursive: true });
  const result = spawnSync('sh', ['-c', "'" + varnel + "'" + line.slice('varnel'.length)], { cwd, encoding: 'utf8' });
  assert.equal(result.status, 0, line + ': ' + result.stderr);
}

// oiiotool's verdict on two files' pixels: true when they are equal.
function samePixels(a, b) {
  const result = spawnSync('oiiotool', [a, b, '--diff', '--fail', '0', '--warn', '0'], { encoding: 'utf8' });
  return result.status === 0;
}

test('a snapshot stays kept while newer renders come, with the command line it was made with', async () => {
  await setText('High', '6px');
  await setText('Blend', '2.5');
  await setControl(() => page.setChecked('#control-Sat', false));
  await page.click('#layer-Output');
  const shownID = Number(await page.evaluate(() => document.body.dataset.shownId));
  await page.locator('#view').focus();
  await page.keyboard.press('s');
  await page.waitForFunction(() => document.body.dataset.snapshotId, null, { timeout: 10000 });
  snapshot = await page.evaluate(() => varnel.api('/api/snapshot'));
  assert.equal(snapshot.id, shownID, 'the render shown is the one kept');
  assert.equal(snapshot.proxy, false);
  assert.equal(snapshot.settings.High, '6px');
  assert.equal(snapshot.settings.Blend, '2.5');
  assert.doesNotMatch(snapshot.commandLine, /hsv/i, 'the colour space at its start');
  assert.match(snapshot.commandLine, /--high 6px --blend 2\.5/);
  assert.equal((await page.textContent('#snapshot-line')).trim(), snapshot.commandLine);
  // More renders than the server keeps: the snapshot's is not the one dropped.
  await setControl(() => page.selectOption('#control-Colorspace', 'HSV'));
  await setControl(() => page.setChecked('#control-Sat', true));
  for (const blend of ['0.3', '0.4', '0.5']) await setText('Blend', blend);
  assert.equal(await page.inputValue('#text-Blend'), '0.5');
  const live = Number(await page.evaluate(() => document.body.dataset.shownId));
  assert.ok(live >= snapshot.id + 5, 'five renders came after the snapshot');
  assert.equal(await page.inputValue('#control-Colorspace'), 'HSV');
  for (const layer of ['Output', 'LowFreq', 'HighFreq', 'Input']) {
    const status = await page.evaluate(async ([id, name]) =>
      (await fetch('/api/histogram?' + new URLSearchParams({ id, layer: name }), {
        headers: { 'X-Varnel-Token': new URLSearchParams(location.search).get('token') } })).status,
    [snapshot.id, layer]);
    assert.equal(status, 200, layer + ' of the snapshot is still kept');
  }
});

test("the toggle shows the snapshot's picture of the layer shown, the render of its settings", async () => {
  const live = Number(await page.evaluate(() => document.body.dataset.shownId));
  for (const layer of ['Output', 'HighFreq']) {
    await page.click('#layer-' + layer);
    await waitForDrawn([{ from: 'live', layer, id: live }]);
    const liveBytes = await pictureBytes('#base');
    const liveShot = await viewShot(`ab-${layer}-live.png`);
    await page.locator('#view').focus();
    await page.keyboard.press('t');
    await waitForDrawn([{ from: 'snapshot', layer, id: snapshot.id }]);
    assert.equal(await page.getAttribute('#toggle-button', 'aria-pressed'), 'true');
    const snapshotBytes = await pictureBytes('#base');
    const snapshotShot = await viewShot(`ab-${layer}-snapshot.png`);
    assert.ok(meanDifference(liveShot, snapshotShot) > 1, layer + ': the snapshot differs from live');
    // What the snapshot's settings render now, asked for apart from the viewer.
    const again = await page.evaluate(async (settings) => varnel.api('/api/render', { settings, proxy: false }),
      snapshot.settings);
    const source = await page.evaluate(() => document.querySelector('#base').dataset.source);
    const rendered = await page.evaluate(async (address) =>
      Array.from(new Uint8Array(await (await fetch(address)).arrayBuffer())), source.replace(/([?&]id=)\d+/, '$1' + again.id));
    assert.ok(snapshotBytes.equals(Buffer.from(rendered)), layer + ": the snapshot's picture is its settings' render");
    assert.ok(!snapshotBytes.equals(liveBytes));
    await page.keyboard.press('t');
    await waitForDrawn([{ from: 'live', layer, id: live }]);
  }
});

test('the wipe splits the snapshot and the live render, and A and B pick any two layers', async () => {
  const live = Number(await page.evaluate(() => document.body.dataset.shownId));
  await page.click('#layer-Output');
  await waitForDrawn([{ from: 'live', layer: 'Output', id: live }]);
  const liveShot = await viewShot('ab-wipe-live.png');
  await page.keyboard.press('t');
  await waitForDrawn([{ from: 'snapshot', layer: 'Output', id: snapshot.id }]);
  const snapshotShot = await viewShot('ab-wipe-snapshot.png');
  await page.keyboard.press('t');
  await page.click('#wipe-snapshot-button');
  await page.locator('#wipe').fill('50');
  await waitForDrawn([{ from: 'snapshot', layer: 'Output', id: snapshot.id }, { from: 'live', layer: 'Output', id: live }]);
  assert.equal(await page.textContent('#layer-Wipe'), `Wipe Snapshot ${await label('Output')} | ${await label('Output')}`);
  const wiped = await viewShot('ab-wipe.png');
  await page.screenshot({ path: path.join(artifacts, 'ab-wipe-page.png') });
  // The picture is fit to the view, centred: the line is at the view's middle.
  const middle = Math.round(wiped.width / 2);
  const left = [Math.round(wiped.width * 0.3), middle - 8], right = [middle + 8, Math.round(wiped.width * 0.7)];
  assert.ok(meanDifference(snapshotShot, liveShot, ...left) > 1, 'the snapshot and live differ');
  assert.ok(meanDifference(wiped, snapshotShot, ...left) < 0.5, 'left of the line is the snapshot');
  assert.ok(meanDifference(wiped, liveShot, ...right) < 0.5, 'right of the line is live');
  // The pickers: any two layers of either render, each side's picture its own.
  const pairs = [
    ['live:LowFreq', 'live:HighFreq', `Wipe ${await label('LowFreq')} | ${await label('HighFreq')}`],
    ['snapshot:Input', 'live:Output', `Wipe Snapshot Input | ${await label('Output')}`],
    ['live:Input', 'live:Output', `Wipe Input | ${await label('Output')}`],
  ];
  for (const [a, b, wipeLabel] of pairs) {
    await page.selectOption('#wipe-a', a);
    await page.selectOption('#wipe-b', b);
    const side = (pick) => {
      const [from, layer] = pick.split(':');
      return { from, layer, id: from === 'snapshot' ? snapshot.id : live };
    };
    await waitForDrawn([side(a), side(b)]);
    assert.equal(await page.textContent('#layer-Wipe'), wipeLabel);
    assert.equal(await page.isHidden('#top'), false);
  }
  await page.screenshot({ path: path.join(artifacts, 'ab-pickers.png') });
});

test("Restore gives the panel the snapshot's values and command line, and live equals the snapshot", async () => {
  assert.notEqual(await page.inputValue('#text-Blend'), '2.5');
  const changedLine = (await page.textContent('#command-line')).trim();
  assert.notEqual(changedLine, snapshot.commandLine);
  // The snapshot's command line, run as it is shown, writes the files Save is held to.
  runCommandLine(snapshot.commandLine, path.join(folder, 'snapshot-cli'));
  runCommandLine(changedLine, path.join(folder, 'changed-cli'));
  assert.equal(samePixels(path.join(folder, 'snapshot-cli/output.exr'), path.join(folder, 'changed-cli/output.exr')), false,
    'the settings changed after the snapshot change the file');
  const before = await shownNumber();
  await page.click('#restore-button');
  await waitForPicture(page, before);
  assert.equal(await page.inputValue('#text-High'), '6px');
  assert.equal(await page.inputValue('#text-Blend'), '2.5');
  assert.equal(await page.inputValue('#control-Colorspace'), 'RGB', 'a combo at its start, as the command line spells it');
  assert.equal(await page.isChecked('#control-Sat'), false);
  assert.equal(await page.isChecked('#control-Hue'), true);
  await page.waitForFunction((line) => document.querySelector('#command-line').textContent.trim() === line,
    snapshot.commandLine, { timeout: 10000 });
  const live = Number(await page.evaluate(() => document.body.dataset.shownId));
  await page.click('#layer-Output');
  await waitForDrawn([{ from: 'live', layer: 'Output', id: live }]);
  const restored = await pictureBytes('#base');
  await page.screenshot({ path: path.join(artifacts, 'ab-restored.png') });
  await page.keyboard.press('t');
  await waitForDrawn([{ from: 'snapshot', layer: 'Output', id: snapshot.id }]);
  assert.ok(restored.equals(await pictureBytes('#base')), 'the live picture is the snapshot\'s');
  await page.keyboard.press('t');
  // Save after Restore writes what the snapshot's command line writes.
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 30000 });
  for (const file of ['output.exr', 'low.exr', 'high.exr']) {
    const saved = path.join(folder, file), cli = path.join(folder, 'snapshot-cli', file);
    assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(cli)), file + ': the bytes of the snapshot\'s command line');
    assert.ok(samePixels(saved, cli), file + ': oiiotool reads the same pixels');
  }
});

test('a page opened later finds the snapshot, and the snapshot route is screened as the others', async () => {
  const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await other.goto(server.url);
    await waitForPicture(other);
    await other.waitForFunction((id) => document.body.dataset.snapshotId === String(id), snapshot.id, { timeout: 10000 });
    assert.equal((await other.textContent('#snapshot-line')).trim(), snapshot.commandLine);
    assert.equal(await other.isDisabled('#restore-button'), false);
  } finally {
    await other.close();
  }
  const host = { Host: server.host }, token = { ...host, 'X-Varnel-Token': server.token };
  const json = { ...token, 'Content-Type': 'application/json' };
  const cases = [
    ['GET', '/api/snapshot', host, undefined, 403],
    ['POST', '/api/snapshot', { ...host, 'Content-Type': 'application/json' }, JSON.stringify({ id: snapshot.id }), 403],
    ['POST', '/api/snapshot', { ...json, Origin: 'http://evil.example' }, JSON.stringify({ id: snapshot.id }), 403],
    ['POST', '/api/snapshot', json, JSON.stringify({ id: 1 }), 404],
    ['POST', '/api/snapshot', json, JSON.stringify({ id: 'one' }), 400],
    ['POST', '/api/snapshot', json, JSON.stringify({ id: snapshot.id, settings: { Nothing: '1' } }), 400],
    ['GET', '/api/snapshot', token, undefined, 200],
  ];
  for (const [method, target, headers, body, status] of cases) {
    const reply = await request(method, target, headers, body);
    assert.equal(reply.status, status, `${method} ${target} ${JSON.stringify(headers)} ${body}: ${reply.body}`);
  }
  // A refused snapshot leaves the one kept.
  const kept = JSON.parse((await request('GET', '/api/snapshot', token)).body);
  assert.equal(kept.id, snapshot.id);
});

test("a new snapshot takes the old one's place, which is then dropped as any render", async () => {
  const statusOf = (id) => page.evaluate(async (which) => (await fetch('/api/histogram?' +
    new URLSearchParams({ id: which, layer: 'Output' }), { headers: { 'X-Varnel-Token': new URLSearchParams(location.search).get('token') } })).status, id);
  const renderOnce = (blend) => page.evaluate((value) => varnel.api('/api/render', { settings: { Blend: value }, proxy: true }), blend);
  const first = snapshot.id;
  const second = await page.evaluate(async (id) => varnel.api('/api/snapshot', { id, settings: { Blend: '1.5' } }),
    (await renderOnce('1.5')).id);
  assert.equal(second.proxy, true, 'a proxy render is kept as it was made');
  assert.match(second.commandLine, /--blend 1\.5/);
  for (const blend of ['0.1', '0.2', '0.3', '0.4', '0.5']) await renderOnce(blend);
  assert.deepEqual([await statusOf(first), await statusOf(second.id)], [404, 200]);
  const kept = JSON.parse((await request('GET', '/api/snapshot', { Host: server.host, 'X-Varnel-Token': server.token })).body);
  assert.equal(kept.id, second.id);
});

function request(method, target, headers = {}, body) {
  return rawRequest(server, method, target, headers, body);
}
