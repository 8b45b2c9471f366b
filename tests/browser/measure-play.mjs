// Measures Play over a sequence in Debian's chromium: the proxy renders shown per
// second from the first frame to the last, as the frame bar reports it:
//   node measure-play.mjs 'FRAMES.#.exr' [ROUNDS] [-- SERVE OPTIONS]
// Each round plays from the first frame; prints each round's frames per second and the
// median. Play does not pass 24 frames per second, the frames' rate.
import path from 'node:path';
import { launchBrowser, scratch, serve } from './harness.mjs';

const pattern = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const extra = process.argv.includes('--') ? process.argv.slice(process.argv.indexOf('--') + 1) : [];
if (!pattern) {
  console.error("usage: node measure-play.mjs 'FRAMES.#.exr' [ROUNDS] [-- SERVE OPTIONS]");
  process.exit(2);
}

const folder = scratch('measure-play');
const server = await serve([path.resolve(pattern), '--high', '0.004', '--low', '0.02', ...extra], folder);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
await page.goto(server.url);
await page.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 120000 });

const fps = [];
for (let round = 0; round < rounds; ++round) {
  await page.focus('#view');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.querySelector('#frame-slider').value === '0' &&
    document.body.dataset.shownFrame === document.body.dataset.frame && document.body.dataset.shownKind === 'full',
  null, { timeout: 120000 });
  await page.keyboard.press('p');
  await page.waitForFunction(() => document.body.dataset.playing === 'false' &&
    document.querySelector('#frame-slider').value === document.querySelector('#frame-slider').max, null, { timeout: 120000 });
  const reached = Number(await page.evaluate(() => document.body.dataset.playFps));
  const frames = Number(await page.evaluate(() => document.body.dataset.playFrames));
  fps.push(reached);
  console.log(`round ${round + 1}: ${frames} frames, ${reached.toFixed(1)} fps`);
}
fps.sort((a, b) => a - b);
console.log(`median ${fps[Math.floor(fps.length / 2)].toFixed(1)} fps (${fps[0].toFixed(1)}-${fps.at(-1).toFixed(1)})`);
await browser.close();
await server.stop();
