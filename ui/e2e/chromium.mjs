// Debian's Chromium as the end-to-end tests and the benches that talk to the simulator start it:
// no sandbox or GPU in a container, no QUIC (the simulator speaks HTTP/1.1 and 2 over TCP), and
// none of the browser's own traffic beside the page's.
export const chromiumLaunch = {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};
