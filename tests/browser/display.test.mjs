// The colour config's displays and views in a real browser: the panel lists them,
// default first, the look bar offers them in two pickers, and the picture of each view
// is OpenColorIO's own (ocioconvert, of opencolorio-tools, on the same input file) to
// one code, read back by OpenImageIO from Python. The detail layer keeps its data
// display and the files saved keep their bytes whatever the view; without a config there
// are no pickers and the picture is the built-in sRGB curve. Screenshots are kept in the
// artefacts folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, root, scratch, serve } from './harness.mjs';

// Debian's python with OpenImageIO: the independent reader.
const python = '/usr/bin/python3';
const config = path.join(root, 'tests/browser/display/config.ocio');
const width = 480, height = 96;  // narrower than the proxy's width: the picture is the input's size
let folder, server, browser, page;

function py(script, ...args) {
  return JSON.parse(execFileSync(python, ['-c', script, ...args], { encoding: 'utf8' }));
}

// The largest difference between a picture's codes and a float file's values as codes
// (clamped to 0..1, rounded), and where; with how far the file's codes spread, so that a
// flat picture cannot pass for a match.
function compareCodes(picture, reference) {
  return py(`
import json, sys, numpy as np, OpenImageIO as oiio
ours = oiio.ImageBuf(sys.argv[1]).get_pixels(oiio.UINT8)[..., :3].astype(int)
ref = oiio.ImageBuf(sys.argv[2]).get_pixels(oiio.FLOAT)[..., :3]
ref = np.floor(np.clip(np.nan_to_num(ref), 0, 1) * 255 + 0.5).astype(int)
if ours.shape != ref.shape: sys.exit('sizes differ: %s %s' % (ours.shape, ref.shape))
d = np.abs(ours - ref)
y, x, c = np.unravel_index(int(d.argmax()), d.shape)
print(json.dumps({'largest': int(d.max()), 'x': int(x), 'y': int(y), 'channel': int(c), 'ours': int(ours[y, x, c]),
                  'reference': int(ref[y, x, c]), 'codes': int(len(np.unique(ref)))}))
`, picture, reference);
}

// A picture of a kept render as PNG, through the server's display transform.
async function picture(query) {
  const response = await fetch(new URL('/api/picture?format=png&' + new URLSearchParams(query).toString(), server.url),
    { headers: { 'X-Varnel-Token': server.token } });
  return { status: response.status, body: Buffer.from(await response.arrayBuffer()) };
}

function shownID() { return page.evaluate(() => document.body.dataset.shownId); }

// Chooses a display and view in the look bar's pickers and waits for the picture shown
// to be asked with them.
async function chooseView(display, view) {
  await page.selectOption('#display-picker', display);
  await page.selectOption('#view-picker', view);
  await page.waitForFunction(([d, v]) => {
    const source = new URL(document.querySelector('#base').dataset.source || '/', location.href).searchParams;
    return source.get('display') === d && source.get('view') === v;
  }, [display, view], { timeout: 10000 });
}

async function save() {
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 30000 });
}

function savedBytes() {
  return Object.fromEntries(['output.exr', 'low.exr', 'high.exr'].map((file) => [file, fs.readFileSync(path.join(folder, file))]));
}

before(async () => {
  delete process.env.OCIO;  // the config is given with --colorconfig, and not at all for the last test
  folder = scratch('display');
  // A float input without alpha, from black to 12 (past the filmic curve's reach), a
  // different ramp per channel, with waves in green for the detail layer.
  execFileSync(python, ['-c', `
import sys, numpy as np, OpenImageIO as oiio
w, h = ${width}, ${height}
x = np.arange(w, dtype=np.float32)[None, :].repeat(h, 0) / (w - 1)
y = np.arange(h, dtype=np.float32)[:, None].repeat(w, 1) / (h - 1)
pixels = np.zeros((h, w, 3), np.float32)
pixels[..., 0] = 12 * x ** 3
pixels[..., 1] = 0.18 * 2 ** (10 * x - 5) * (1 + 0.2 * np.sin(60 * x) * np.cos(20 * y))
pixels[..., 2] = 1.5 * y
if not oiio.ImageBuf(pixels).write(sys.argv[1]): sys.exit(oiio.geterror())
`, path.join(folder, 'input.exr')]);
  server = await serve([path.join(folder, 'input.exr'), '--colorconfig', config, '-d', 'float', '-o', 'output.exr',
    '--lowfreq', 'low.exr', '--highfreq', 'high.exr', '--high', '3px', '--low', '6px'], folder);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 700 } });
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  const ended = await server?.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server?.stderr());
});

test('the panel lists the config\'s displays and views, default first, and the look bar offers them', async () => {
  const panel = await (await fetch(new URL('/api/panel', server.url), { headers: { 'X-Varnel-Token': server.token } })).json();
  // The config lists Rec1886 first and sRGB's views as Standard, Log, Filmic: its active
  // displays and views make sRGB and Filmic the defaults.
  assert.deepEqual(panel.colour.displays, [
    { name: 'sRGB', views: ['Filmic', 'Standard', 'Log'] }, { name: 'Rec1886', views: ['Filmic', 'Standard'] }]);
  assert.equal(panel.colour.display, 'sRGB');
  assert.equal(panel.colour.view, 'Filmic');
  assert.equal(await page.isVisible('#view-pickers'), true);
  const options = (selector) => page.$$eval(selector + ' option', (all) => all.map((option) => option.value));
  assert.deepEqual(await options('#display-picker'), ['sRGB', 'Rec1886']);
  assert.deepEqual(await options('#view-picker'), ['Filmic', 'Standard', 'Log']);
  const source = new URL(await page.getAttribute('#base', 'data-source'), server.url).searchParams;
  assert.deepEqual([source.get('display'), source.get('view')], ['sRGB', 'Filmic'], 'the first picture is the default view');
  assert.match(await page.textContent('#display-note'), /display sRGB, view Filmic \(from linear\)/);
  await page.screenshot({ path: path.join(artifacts, 'display-default.png') });
  // Another display offers its own views, keeping the view chosen when it has one.
  await page.selectOption('#display-picker', 'Rec1886');
  assert.deepEqual(await options('#view-picker'), ['Filmic', 'Standard']);
  assert.equal(await page.inputValue('#view-picker'), 'Filmic');
  await chooseView('sRGB', 'Filmic');
});

test('each view\'s picture is OpenColorIO\'s ocioconvert of the input to one code, and shows in the page', async () => {
  await page.click('#layer-Input');
  const shown = {};
  for (const [display, view] of [['sRGB', 'Filmic'], ['sRGB', 'Standard'], ['sRGB', 'Log'], ['Rec1886', 'Filmic'],
    ['Rec1886', 'Standard']]) {
    await chooseView(display, view);
    assert.match(await page.textContent('#display-note'), new RegExp(`display ${display}, view ${view} `));
    const name = `${display}-${view}`;
    const reference = path.join(folder, `ocio-${name}.exr`);
    execFileSync('ocioconvert', ['--view', path.join(folder, 'input.exr'), 'linear', reference, display, view],
      { env: { ...process.env, OCIO: config }, stdio: 'pipe' });
    const got = await picture({ layer: 'Input', id: await shownID(), display, view });
    assert.equal(got.status, 200);
    const file = path.join(folder, `picture-${name}.png`);
    fs.writeFileSync(file, got.body);
    const compared = compareCodes(file, reference);
    assert.ok(compared.largest <= 1, `${name}: ${JSON.stringify(compared)}`);
    assert.ok(compared.codes > 100, `${name}: the reference spreads over ${compared.codes} codes`);
    shown[name] = got.body;
    await page.screenshot({ path: path.join(artifacts, `display-${name}.png`) });
  }
  // Every view is a picture of its own.
  const distinct = new Set(Object.values(shown).map((body) => body.toString('base64')));
  assert.equal(distinct.size, Object.keys(shown).length);
  await chooseView('sRGB', 'Filmic');
});

test('the detail layer keeps its data display whatever the view, and the saved files their bytes', async () => {
  const id = await shownID();
  const detail = await Promise.all([{}, { display: 'sRGB', view: 'Log' }, { display: 'Rec1886', view: 'Filmic' }]
    .map((chosen) => picture({ layer: 'HighFreq', id, gain: 4, ...chosen })));
  for (const got of detail) {
    assert.equal(got.status, 200);
    assert.ok(got.body.equals(detail[0].body), 'the detail layer\'s picture is the same under every view');
  }
  // Its data display, 0.5 + gain * (v - 0.5), against the file Save writes of it.
  await save();
  const saved = savedBytes();
  const file = path.join(folder, 'detail.png');
  fs.writeFileSync(file, detail[1].body);
  const shown = py(`
import json, sys, numpy as np, OpenImageIO as oiio
ours = oiio.ImageBuf(sys.argv[1]).get_pixels(oiio.UINT8)[..., :3].astype(int)
v = oiio.ImageBuf(sys.argv[2]).get_pixels(oiio.FLOAT)[..., :3]
ref = np.floor(np.clip(0.5 + 4 * (v - 0.5), 0, 1) * 255 + 0.5).astype(int)
print(json.dumps({'largest': int(np.abs(ours - ref).max()), 'codes': int(len(np.unique(ref)))}))
`, file, path.join(folder, 'high.exr'));
  assert.ok(shown.largest <= 1 && shown.codes > 10, JSON.stringify(shown));
  await chooseView('sRGB', 'Log');
  await page.locator('#exposure').fill('-2');
  await save();
  assert.deepEqual(savedBytes(), saved, 'Save writes the same bytes whatever the view and the look');
  await page.locator('#exposure').dblclick();
  await page.click('#layer-HighFreq');
  await page.waitForFunction(() => new URL(document.querySelector('#base').dataset.source, location.href)
    .searchParams.get('layer') === 'HighFreq', null, { timeout: 10000 });
  await page.screenshot({ path: path.join(artifacts, 'display-detail.png') });
  await page.click('#layer-Output');
  await chooseView('sRGB', 'Filmic');
});

test('exposure comes before the view and gamma after it', async () => {
  // Against ocioconvert of the input scaled by 2^-2 (written by OpenImageIO), then the
  // gamma on its codes.
  await chooseView('sRGB', 'Filmic');
  const id = await shownID();
  const scaled = path.join(folder, 'input-scaled.exr'), reference = path.join(folder, 'ocio-scaled.exr');
  execFileSync('oiiotool', [path.join(folder, 'input.exr'), '--mulc', '0.25', '-o', scaled]);
  execFileSync('ocioconvert', ['--view', scaled, 'linear', reference, 'sRGB', 'Filmic'],
    { env: { ...process.env, OCIO: config }, stdio: 'pipe' });
  const gammaed = path.join(folder, 'ocio-scaled-gamma.exr');
  execFileSync('oiiotool', [reference, '--clamp:min=0:max=1', '--powc', String(1 / 1.8), '-o', gammaed]);
  const got = await picture({ layer: 'Input', id, display: 'sRGB', view: 'Filmic', exposure: -2, gamma: 1.8 });
  const file = path.join(folder, 'picture-look.png');
  fs.writeFileSync(file, got.body);
  const compared = compareCodes(file, gammaed);
  assert.ok(compared.largest <= 1 && compared.codes > 100, JSON.stringify(compared));
});

test('a display or view the config does not have is refused with the choices', async () => {
  const id = await shownID();
  const cases = [
    [{ display: 'Nope' }, /no display Nope in .*config\.ocio \(its displays: sRGB, Rec1886\)/],
    [{ display: 'Rec1886', view: 'Log' }, /the display Rec1886 has no view Log \(its views: Filmic, Standard\)/],
    [{ view: 'filmic' }, /the display sRGB has no view filmic \(its views: Filmic, Standard, Log\)/],
    [{ display: 'sRGB', view: 'Filmic\nStandard' }, /the display sRGB has no view Filmic/],
  ];
  for (const [chosen, reason] of cases) {
    const got = await picture({ layer: 'Input', id, ...chosen });
    assert.equal(got.status, 400, JSON.stringify(chosen));
    assert.match(got.body.toString(), reason);
  }
  // A name alone picks the display's default view, or the default display's view.
  for (const chosen of [{ display: 'Rec1886' }, { view: 'Log' }])
    assert.equal((await picture({ layer: 'Input', id, ...chosen })).status, 200, JSON.stringify(chosen));
});

test('without a config there are no pickers and the picture is the sRGB curve, as before', async () => {
  const plainFolder = scratch('display-plain');
  fs.copyFileSync(path.join(folder, 'input.exr'), path.join(plainFolder, 'input.exr'));
  const plain = await serve([path.join(plainFolder, 'input.exr'), '-o', 'output.exr'], plainFolder);
  const plainPage = await browser.newPage({ viewport: { width: 1400, height: 700 } });
  try {
    await plainPage.goto(plain.url);
    await plainPage.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 30000 });
    assert.equal(await plainPage.isVisible('#view-pickers'), false);
    assert.match(await plainPage.textContent('#display-note'), /sRGB encode of linear values/);
    const source = new URL(await plainPage.getAttribute('#base', 'data-source'), plain.url).searchParams;
    assert.equal(source.get('display'), null);
    const id = await plainPage.evaluate(() => document.body.dataset.shownId);
    const ask = (query) => fetch(new URL('/api/picture?format=png&' + new URLSearchParams(query).toString(), plain.url),
      { headers: { 'X-Varnel-Token': plain.token } });
    const refused = await ask({ layer: 'Input', id, display: 'sRGB' });
    assert.equal(refused.status, 400);
    assert.match(await refused.text(), /no display or view to choose: give varnel serve a colour config/);
    const file = path.join(plainFolder, 'picture.png');
    fs.writeFileSync(file, Buffer.from(await (await ask({ layer: 'Input', id })).arrayBuffer()));
    // The sRGB curve of the clamped values, in double.
    const shown = py(`
import json, sys, numpy as np, OpenImageIO as oiio
ours = oiio.ImageBuf(sys.argv[1]).get_pixels(oiio.UINT8)[..., :3].astype(int)
v = np.clip(oiio.ImageBuf(sys.argv[2]).get_pixels(oiio.FLOAT)[..., :3].astype(np.float64), 0, 1)
ref = np.floor(np.where(v <= 0.0031308, 12.92 * v, 1.055 * v ** (1 / 2.4) - 0.055) * 255 + 0.5).astype(int)
print(json.dumps({'largest': int(np.abs(ours - ref).max()), 'codes': int(len(np.unique(ref)))}))
`, file, path.join(plainFolder, 'input.exr'));
    assert.ok(shown.largest <= 1 && shown.codes > 100, JSON.stringify(shown));
    await plainPage.screenshot({ path: path.join(artifacts, 'display-no-config.png') });
  } finally {
    await plainPage.close();
    await plain.stop();
  }
});
