// Measures, in Debian's chromium, the time from a slider change to the new picture on
// screen, for the proxy (while dragging) and the full image (on release):
//   node measure.mjs IMAGE [ROUNDS]
// The change is an input or change event on the Blend slider; the picture is on screen
// once the browser has decoded it (img.decode). Prints the median and the range of each.
import path from 'node:path';
import { launchBrowser, run, scratch, serve } from './harness.mjs';

const input = path.resolve(process.argv[2] || '');
const rounds = Number(process.argv[3] || 15);
if (!process.argv[2]) {
  console.error('usage: node measure.mjs IMAGE [ROUNDS]');
  process.exit(2);
}

const folder = scratch('measure');
const server = await serve([input, '--high', '0.004', '--low', '0.02'], folder);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
await page.goto(server.url);
await page.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 120000 });

async function change(kind, value) {
  const before = Number(await page.evaluate(() => document.body.dataset.shown));
  const started = await page.evaluate(({ event, to }) => {
    const slider = document.querySelector('#control-Blend');
    slider.value = String(to);
    const at = performance.now();
    slider.dispatchEvent(new Event(event, { bubbles: true }));
    return at;
  }, { event: kind === 'proxy' ? 'input' : 'change', to: value });
  await page.waitForFunction(({ last, wanted }) =>
    Number(document.body.dataset.shown) > last && document.body.dataset.shownKind === wanted,
  { last: before, wanted: kind }, { timeout: 120000 });
  return page.evaluate((at) => ({
    total: Number(document.body.dataset.shownAt) - at, render: Number(document.body.dataset.renderMs),
  }), started);
}

const results = { proxy: [], full: [] };
for (let round = 0; round < rounds; ++round)
  for (const kind of ['proxy', 'full']) results[kind].push(await change(kind, 0.5 + (round % 5) * 0.4 + (kind === 'full' ? 0.2 : 0)));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const panel = await page.evaluate(() => fetch('/api/panel', { headers: { 'X-Varnel-Token': new URLSearchParams(location.search).get('token') } }).then((r) => r.json()));
console.log(`input ${input}: ${panel.input.width}x${panel.input.height}, proxy ${panel.input.proxyWidth} wide; ${rounds} changes each`);
for (const kind of ['proxy', 'full']) {
  const totals = results[kind].map((r) => r.total), renders = results[kind].map((r) => r.render);
  console.log(`${kind}: slider change to picture on screen median ${median(totals).toFixed(0)} ms ` +
    `(${Math.min(...totals).toFixed(0)}-${Math.max(...totals).toFixed(0)}), of which the render ${median(renders).toFixed(0)} ms`);
}
const fullTotal = median(results.full.map((r) => r.total));
console.log(`full / proxy: ${(fullTotal / median(results.proxy.map((r) => r.total))).toFixed(1)}x`);
// Beside it, the same frame and settings as a command-line run to a file, start to end.
const runs = [];
for (let round = 0; round < 3; ++round) {
  const started = performance.now();
  run([input, '--high', '0.004', '--low', '0.02', '--blend', '1.3', '-o', path.join(folder, 'output.exr')], folder);
  runs.push(performance.now() - started);
}
console.log(`a varnel run to a file: median ${median(runs).toFixed(0)} ms, ${(median(runs) / fullTotal).toFixed(1)}x the full picture's time`);
await browser.close();
await server.stop();
