// The viewer's readings and look in a real browser: the probe's values against the
// float data OpenImageIO reads from the input and from the files Save writes, the
// histogram's counts against the same data, and exposure, gamma and the channel solo,
// which change the picture shown and never the bytes saved. Screenshots are kept in the
// artefacts folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, scratch, serve } from './harness.mjs';

// Debian's python with OpenImageIO: the independent reader.
const python = '/usr/bin/python3';
const width = 1200, height = 160;  // wider than the proxy (960), so that the proxy is smaller
let folder, server, browser, page;

function py(script, ...args) {
  return JSON.parse(execFileSync(python, ['-c', script, ...args], { encoding: 'utf8' }));
}

// The RGBA values of a file at some pixels, as OpenImageIO reads them.
function valuesAt(file, points) {
  return py(`
import json, sys, OpenImageIO as oiio
pixels = oiio.ImageBuf(sys.argv[1]).get_pixels(oiio.FLOAT)
print(json.dumps([[float(v) for v in pixels[y, x, :4]] for x, y in json.loads(sys.argv[2])]))
`, path.join(folder, file), JSON.stringify(points.map((p) => [p.x, p.y])));
}

// Per channel R, G, B of a file: how many values are above 1.
function countsAboveOne(file) {
  return py(`
import json, sys, OpenImageIO as oiio
pixels = oiio.ImageBuf(sys.argv[1]).get_pixels(oiio.FLOAT)
print(json.dumps({key: int((pixels[:, :, c] > 1).sum()) for c, key in enumerate('RGB')}))
`, path.join(folder, file));
}

before(async () => {
  folder = scratch('viewer');
  // A float input with values beyond 0..1: red a ramp from -0.2 to 2, green waves for
  // detail, blue steps, alpha a ramp across the rows.
  execFileSync(python, ['-c', `
import sys, numpy as np, OpenImageIO as oiio
w, h = ${width}, ${height}
x = np.arange(w, dtype=np.float32)[None, :].repeat(h, 0)
y = np.arange(h, dtype=np.float32)[:, None].repeat(w, 1)
pixels = np.zeros((h, w, 4), np.float32)
pixels[..., 0] = -0.2 + 2.2 * x / (w - 1)
pixels[..., 1] = 0.5 + 0.4 * np.sin(x / 3.0) * np.cos(y / 5.0)
pixels[..., 2] = np.floor(x / 100) / 12
pixels[..., 3] = 0.25 + 0.75 * y / (h - 1)
if not oiio.ImageBuf(pixels).write(sys.argv[1]): sys.exit(oiio.geterror())
`, path.join(folder, 'input.exr')]);
  server = await serve([path.join(folder, 'input.exr'), '-d', 'float', '-o', 'output.exr', '--lowfreq', 'low.exr',
    '--highfreq', 'high.exr', '--high', '4px', '--low', '8px'], folder);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 800 } });
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.shownKind === 'full' &&
    document.querySelector('#histogram').dataset.id, null, { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  const ended = await server?.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server?.stderr());
});

// Moves the pointer over the centre of the input's pixel (x, y) and waits for its probe
// of the render shown.
async function hover(x, y) {
  const box = await page.locator('#base').boundingBox();
  await page.mouse.move(box.x + (x + 0.5) * box.width / width, box.y + (y + 0.5) * box.height / height);
  await page.waitForFunction(([px, py]) => {
    const probe = document.querySelector('#probe');
    return probe.dataset.reply && JSON.parse(probe.dataset.reply).id === Number(document.body.dataset.shownId) &&
      Math.abs(Number(probe.dataset.x) - px) <= 1 && Math.abs(Number(probe.dataset.y) - py) <= 1;
  }, [x, y], { timeout: 10000 });
  return page.evaluate(() => {
    const probe = document.querySelector('#probe');
    return { x: Number(probe.dataset.x), y: Number(probe.dataset.y), shown: probe.dataset.shownLayer,
      reply: JSON.parse(probe.dataset.reply), text: probe.textContent, ms: Number(probe.dataset.ms) };
  });
}

async function save() {
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 30000 });
}

function savedBytes() {
  return Object.fromEntries(['output.exr', 'low.exr', 'high.exr'].map((file) => [file, fs.readFileSync(path.join(folder, file))]));
}

// The shown picture's RGB codes at some input pixels, as the page decoded it.
async function shownCodes(points) {
  return page.evaluate(({ points: wanted, w }) => {
    const img = document.querySelector('#base');
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const scale = img.naturalWidth / w;
    return wanted.map(([x, y]) => Array.from(context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3)));
  }, { points, w: width });
}

async function waitForLook(look) {
  await page.waitForFunction((wanted) => {
    const source = document.querySelector('#base').dataset.source || '';
    return Object.entries(wanted).every(([key, value]) => new URL(source, location.href).searchParams.get(key) === String(value));
  }, look, { timeout: 10000 });
}

test('the probe shows every layer\'s float values, as the input and the saved files hold them', async () => {
  await page.click('#actual');
  await save();
  // Pixels left, in the middle (red near 1) and right (red near 2); the view at 1:1 shows
  // the middle, so each is brought under the pointer by fitting first for the edges.
  await page.click('#fit');
  const points = [];
  for (const [x, y] of [[3, 2], [600, 80], [1195, 150], [333, 41]]) {
    const probed = await hover(x, y);
    points.push(probed);
    assert.equal(probed.reply.proxy, false);
    assert.deepEqual([probed.reply.x, probed.reply.y], [probed.x, probed.y], 'a full render is probed at the pixel hovered');
    assert.equal(probed.shown, 'Output');
  }
  const files = { Input: 'input.exr', Output: 'output.exr', LowFreq: 'low.exr', HighFreq: 'high.exr' };
  for (const [layer, file] of Object.entries(files)) {
    const reference = valuesAt(file, points);
    points.forEach((probed, i) =>
      assert.deepEqual(probed.reply.layers[layer], reference[i], `${layer} at ${probed.x}, ${probed.y}`));
  }
  // The detail really is there, and the page shows the values it was sent.
  assert.ok(points.some((probed) => Math.abs(probed.reply.layers.HighFreq[1] - 0.5) > 0.01), 'the detail layer is not flat');
  const last = points.at(-1);
  assert.match(last.text, new RegExp('x ' + last.x + ', y ' + last.y));
  assert.ok(last.text.includes(last.reply.layers.Output[0].toFixed(4)), last.text);
  await page.screenshot({ path: path.join(artifacts, 'viewer-probe.png') });
  console.log(`probe: ${points.map((probed) => probed.ms.toFixed(1)).join(', ')} ms from the pointer's move to the reply`);
});

test('a proxy shown is probed at the proxy\'s pixel, and the readout says so', async () => {
  // A slider moved and not let go: the page shows the proxy's render.
  const before = Number(await page.evaluate(() => document.body.dataset.shown));
  await page.locator('#control-Blend').evaluate((slider) => {
    slider.value = '1.5';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction((last) => Number(document.body.dataset.shown) > last && document.body.dataset.shownKind === 'proxy',
    before, { timeout: 30000 });
  const proxyHeight = Math.floor(height * 960 / width);
  const cases = [{ x: 2, y: 2, at: [1, 1] }, { x: 1199, y: 159, at: [959, proxyHeight - 1] }, { x: 600, y: 80, at: [480, 64] }];
  for (const { x, y, at } of cases) {
    const probed = await hover(x, y);
    assert.equal(probed.reply.proxy, true);
    assert.deepEqual([probed.reply.x, probed.reply.y], [Math.floor(probed.x * 960 / width), Math.floor(probed.y * proxyHeight / height)]);
    if (probed.x === x && probed.y === y) assert.deepEqual([probed.reply.x, probed.reply.y], at, `${x}, ${y}`);
    assert.deepEqual(Object.keys(probed.reply.layers).sort(), ['HighFreq', 'Input', 'LowFreq', 'Output']);
    assert.match(probed.text, /proxy pixel \d+, \d+/);
  }
  await page.screenshot({ path: path.join(artifacts, 'viewer-probe-proxy.png') });
  // The starting value typed back (the slider's steps would not give 1 exactly): the full
  // render again, probed at the pixel itself.
  const proxyShown = Number(await page.evaluate(() => document.body.dataset.shown));
  await page.fill('#text-Blend', '1');
  await page.press('#text-Blend', 'Enter');
  await page.waitForFunction((last) => Number(document.body.dataset.shown) > last && document.body.dataset.shownKind === 'full',
    proxyShown, { timeout: 30000 });
  const full = await hover(600, 80);
  assert.equal(full.reply.proxy, false);
  assert.doesNotMatch(full.text, /proxy/);
  // Outside the input, an unknown render, or without the token: refused.
  const headers = { 'X-Varnel-Token': server.token };
  const id = full.reply.id;
  for (const [query, status, withToken] of [[`id=${id}&x=${width}&y=0`, 404, true], [`id=${id}&x=0&y=-1`, 404, true],
    ['id=999999&x=0&y=0', 404, true], [`id=${id}&x=one&y=0`, 400, true], [`id=${id}&x=1&y=1`, 403, false]])
    assert.equal((await fetch(new URL('/api/probe?' + query, server.url), withToken ? { headers } : {})).status, status, query);
  for (const [query, status, withToken] of [[`id=${id}&layer=Input`, 200, true], [`id=${id}&layer=Nothing`, 404, true],
    [`id=${id}&layer=Input`, 403, false]])
    assert.equal((await fetch(new URL('/api/histogram?' + query, server.url), withToken ? { headers } : {})).status, status, query);
  for (const [look, status] of [['exposure=2&gamma=2.2&solo=l', 200], ['exposure=nan', 400], ['exposure=21', 400],
    ['gamma=0', 400], ['solo=x', 400]])
    assert.equal((await fetch(new URL(`/api/picture?layer=Input&id=${id}&${look}`, server.url), { headers })).status, status, look);
});

test('the histogram counts the shown layer\'s values above 1, as the files hold them', async () => {
  for (const [layer, file] of [['Output', 'output.exr'], ['Input', 'input.exr'], ['LowFreq', 'low.exr']]) {
    await page.click('#layer-' + layer);
    await page.waitForFunction((name) => {
      const histogram = document.querySelector('#histogram');
      return histogram.dataset.layer === name && histogram.dataset.id === document.body.dataset.shownId;
    }, layer, { timeout: 10000 });
    const counted = JSON.parse(await page.getAttribute('#histogram', 'data-above-one'));
    assert.deepEqual(counted, countsAboveOne(file), layer);
    assert.ok(counted.R > 0, 'the red ramp reaches above 1');
  }
  assert.match(await page.textContent('#histogram-note'), /above 1 \d+\/0\/0/);
  await page.screenshot({ path: path.join(artifacts, 'viewer-histogram.png') });
  await page.click('#layer-Output');
});

test('exposure, gamma and solo change the picture shown and not the bytes saved', async () => {
  await page.click('#fit');
  await save();
  const saved = savedBytes();
  // Red at about 1.2, 1.6 and 2 (clipped to one code at exposure 0), and green's waves.
  const points = [[764, 80], [1000, 80], [1199, 80]];
  const plain = await shownCodes(points);
  // (JPEG may take a code off the top.)
  assert.ok(plain.every((code) => code[0] >= 250), 'values above 1 clip at exposure 0: ' + JSON.stringify(plain));
  const cases = [
    { name: 'exposure -1 brings red above 1 into view', set: { exposure: '-1' }, look: { exposure: -1 },
      check: (codes) => assert.ok(codes[0][0] < codes[1][0] && codes[1][0] < codes[2][0], JSON.stringify(codes)) },
    { name: 'gamma 2 brightens', set: { gamma: '2' }, look: { gamma: 2 }, check: (codes) => assert.ok(codes[0][1] >= plain[0][1]) },
  ];
  for (const { name, set, look, check } of cases) {
    for (const [id, value] of Object.entries(set)) await page.locator('#' + id).fill(value);
    await waitForLook(look);
    check(await shownCodes(points));
    await page.screenshot({ path: path.join(artifacts, `viewer-${Object.keys(set)[0]}.png`) });
    for (const id of Object.keys(set)) await page.locator('#' + id).dblclick();
  }
  await waitForLook({ exposure: 0, gamma: 1 });
  // Each solo by its key: the picture grey, each pixel's three codes equal.
  await page.focus('#view');
  for (const [key, solo] of [['r', 'r'], ['g', 'g'], ['b', 'b'], ['a', 'a'], ['y', 'l'], ['l', 'l']]) {
    await page.keyboard.press(key);
    await waitForLook({ solo });
    const probed = [[10, 10], [500, 100], [900, 150]];
    const codes = await shownCodes(probed);
    for (const code of codes) assert.ok(code[0] === code[1] && code[1] === code[2], `${key}: ${JSON.stringify(codes)}`);
    assert.equal(await page.getAttribute('#solo-' + solo, 'aria-checked'), 'true');
    if (key === 'a') {
      // Alpha as stored: from 0.25 at the top row to 1 at the bottom.
      codes.forEach((code, i) => assert.ok(Math.abs(code[0] - 255 * (0.25 + 0.75 * probed[i][1] / (height - 1))) <= 3,
        JSON.stringify(codes)));
    }
    await page.screenshot({ path: path.join(artifacts, `viewer-solo-${key}.png`) });
  }
  await page.locator('#exposure').fill('-2');
  await save();
  assert.deepEqual(savedBytes(), saved, 'Save writes the same bytes whatever the look');
  for (const key of ['Escape', 'c']) {
    await page.keyboard.press('r');
    await waitForLook({ solo: 'r' });
    await page.keyboard.press(key);
    await waitForLook({ solo: 'colour' });
  }
  assert.match(await page.textContent('#keys-hint'), /r g b a l/);
});
