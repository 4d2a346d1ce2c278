// A reporter for node's test runner: one line for the engine the tests ran
// in (QUILLORN_ENGINE), saying how many tests ran and passed there, which
// failed, and each test not run there, with why.
//
//   node --test --test-reporter=./tests/web/summary.mjs --test-reporter-destination=FILE tests/web/
import process from 'node:process';

export default async function* summary(source) {
  const engine = process.env.QUILLORN_ENGINE || 'chromium';
  let ran = 0;
  const failed = [];
  const notRun = [];
  for await (const { type, data } of source) {
    if ((type !== 'test:pass' && type !== 'test:fail') || data.details?.type === 'suite')
      continue;
    if (data.skip)
      notRun.push(`"${data.name}" (${data.skip})`);
    else {
      ++ran;
      if (type === 'test:fail')
        failed.push(`"${data.name}"`);
    }
  }
  yield `${engine}: ${ran} tests ran, ${ran - failed.length} passed` +
        (failed.length ? `, ${failed.length} failed: ${failed.join(', ')}` : '') +
        `; not run in ${engine}: ${notRun.length ? notRun.join(', ') : 'none'}\n`;
}
