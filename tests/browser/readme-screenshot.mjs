// Makes the README's screenshot of varnel serve (docs/serve.png) from the sample
// portrait: a snapshot of softer settings wiped against the live render, the probe's
// values under the pointer and the histogram. node readme-screenshot.mjs
import path from 'node:path';
import { launchBrowser, root, serve } from './harness.mjs';

// The outputs are named for the panel only: nothing is saved.
const server = await serve(['samples/astronaut.png', '--radius', '3px',
  '-o', 'out/portrait_retouched.png', '--highfreq', 'out/portrait_detail.exr'], root);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
await page.goto(server.url);
const fullShown = () => page.waitForFunction(() => document.body.dataset.shownKind === 'full');
await fullShown();
// The snapshot: the classic separation with its detail softened.
await page.locator('.control:has-text("Blend") input[type="text"]').fill('0.3');
await page.keyboard.press('Enter');
await page.waitForTimeout(400);
await fullShown();
await page.click('#snapshot-button');
await page.waitForFunction(() => !document.querySelector('#wipe-snapshot-button').disabled);
// The live render: stronger detail, wiped against the snapshot.
await page.locator('.control:has-text("Blend") input[type="text"]').fill('0.7');
await page.keyboard.press('Enter');
await page.waitForTimeout(400);
await fullShown();
await page.click('#wipe-snapshot-button');
await page.locator('#wipe').fill('50');
await page.waitForTimeout(500);
const box = await page.locator('#view').boundingBox();
await page.mouse.move(box.x + box.width * 0.62, box.y + box.height * 0.35);
await page.waitForTimeout(500);
await page.screenshot({ path: path.join(root, 'docs/serve.png') });
await browser.close();
await server.stop();
