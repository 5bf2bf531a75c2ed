// A desktop of the test's own with a screen reader listening: a virtual X
// server, a D-Bus session (which starts the accessibility bus when asked),
// speech-dispatcher whose only voice writes each utterance as a line of a
// file, and Orca with a fresh home whose key echo is off, so that every word
// in the file comes from the page or from Orca itself. Nothing of the
// machine's own desktop, settings or sound is used.

import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, watch, writeFileSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Long enough only for a hang: Orca and the browsers start slowly on a
// machine shared by several builds.
export const HANG_MS = 120000;

// A child process that is ended with the desktop, whatever happens.
function start(command, args, options) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'inherit'], ...options });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  child.on('error', () => {});
  return child;
}

// The first line a child writes on its file descriptor 3.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')).trim());
    });
    child.exited.then(() => reject(new Error(`${what} did not start`)));
  });
}

// Resolves when `check()` returns something; checks again whenever `file`
// changes (and every second, in case a change notice is lost), fails when
// `stillPossible()` says the wait is vain or after HANG_MS.
export function whenFileShows(file, check, what, stillPossible = () => true) {
  return new Promise((resolve, reject) => {
    const watcher = watch(file);
    const timer = setInterval(test, 1000);
    const hang = setTimeout(() => finish(new Error(`hung waiting for ${what}`)), HANG_MS);
    function finish(error, result) {
      watcher.close();
      clearInterval(timer);
      clearTimeout(hang);
      if (error) reject(error);
      else resolve(result);
    }
    function test() {
      let result;
      try {
        result = check();
        if (!result && !stillPossible()) throw new Error(`${what} can no longer come`);
      } catch (error) {
        finish(error);
        return;
      }
      if (result) finish(null, result);
    }
    watcher.on('change', test);
    test();
  });
}

// speech-dispatcher's only voice is file_voice.py, started through a
// script of the desktop's own.
const SPEECHD_CONF = (logDir, voice, voiceConf) => `
AddModule "file" "${voice}" "${voiceConf}"
DefaultModule file
LogDir "${logDir}"
`;

// Orca's settings for a first-time user, but silent keys; the voice and the
// settings are shared with the test of Orca over a terminal. But a page is
// not read through as it loads: Orca counts a read-through as running until
// the voice has told it of the last word's end, and a page that takes the
// focus meanwhile is left in browse mode (its first key Orca's). A player's
// key stops a read-through; the test's page loads have no key before them.
// The story's page never reaches its own: its input has the focus as it loads.
const SCREEN_READER = join(import.meta.dirname, '..', 'screen_reader');
const SHARED_SETTINGS = JSON.parse(readFileSync(join(SCREEN_READER, 'orca-settings.json'), 'utf8'));
const ORCA_SETTINGS = JSON.stringify({
  ...SHARED_SETTINGS,
  general: { ...SHARED_SETTINGS.general, sayAllOnLoad: false },
});

// Starts the desktop; resolves to { env (for the browsers), spoken() (the
// utterances so far), stop() }.
export async function startDesktop() {
  const dir = await mkdtemp(join(tmpdir(), 'strange-creature-orca-'));
  const paths = Object.fromEntries(['home', 'config', 'data', 'cache', 'runtime']
    .map((name) => [name, join(dir, name)]));
  for (const path of Object.values(paths)) await mkdir(path);
  await chmod(paths.runtime, 0o700);
  const spokenFile = join(dir, 'spoken.txt');
  writeFileSync(spokenFile, '');
  const socket = join(paths.runtime, 'speechd.sock');
  await mkdir(join(paths.config, 'speech-dispatcher', 'modules'), { recursive: true });
  const voice = join(dir, 'file-voice');
  writeFileSync(voice, `#!/bin/sh\nexec python3 ${join(SCREEN_READER, 'file_voice.py')} "$@"\n`);
  await chmod(voice, 0o755);
  const voiceConf = join(paths.config, 'speech-dispatcher', 'modules', 'file.conf');
  writeFileSync(voiceConf, `${spokenFile}\n`);
  writeFileSync(join(paths.config, 'speech-dispatcher', 'speechd.conf'),
                SPEECHD_CONF(dir, voice, voiceConf));
  await mkdir(join(paths.data, 'orca'));
  writeFileSync(join(paths.data, 'orca', 'user-settings.conf'), ORCA_SETTINGS);

  const children = [];
  const env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: paths.home,
    XDG_CONFIG_HOME: paths.config, XDG_DATA_HOME: paths.data, XDG_CACHE_HOME: paths.cache,
    XDG_RUNTIME_DIR: paths.runtime, SPEECHD_ADDRESS: `unix_socket:${socket}`,
    // The browsers turn on what they tell assistive technology.
    GNOME_ACCESSIBILITY: '1', ACCESSIBILITY_ENABLED: '1',
  };
  async function stop() {
    for (const child of children.reverse()) child.kill();
    await Promise.all(children.map((child) => child.exited));
    await rm(dir, { recursive: true, force: true });
  }
  try {
    const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                       { stdio: ['ignore', 'ignore', 'inherit', 'pipe'], env });
    children.push(xvfb);
    env.DISPLAY = `:${await firstLine(xvfb, 'Xvfb')}`;
    const dbus = start('dbus-daemon', ['--session', '--nofork', '--nosyslog', '--print-address=3'],
                       { stdio: ['ignore', 'ignore', 'inherit', 'pipe'], env });
    children.push(dbus);
    env.DBUS_SESSION_BUS_ADDRESS = await firstLine(dbus, 'dbus-daemon');
    const speechd = start('speech-dispatcher',
                          ['--run-single', '--config-dir', join(paths.config, 'speech-dispatcher'),
                           '--timeout', '0',
                           '--communication-method', 'unix_socket', '--socket-path', socket,
                           '--log-dir', dir],
                          { env });
    children.push(speechd);
    // ORCA_DEBUG=FILE keeps Orca's account of the events it got and what it
    // made of them.
    const debug = process.env.ORCA_DEBUG ? [process.env.ORCA_DEBUG] : [];
    // Started alone (orca_alone.py says why) by the Python it is installed
    // for, which its own script names.
    const orcaScript = execFileSync('sh', ['-c', 'command -v orca'], { encoding: 'utf8' }).trim();
    const python = readFileSync(orcaScript, 'utf8').split('\n')[0].slice(2).trim();
    const orca = start(python, [join(SCREEN_READER, 'orca_alone.py'), ...debug], { env });
    children.push(orca);
    // Orca says so when it is ready.
    await whenFileShows(spokenFile, () => readFileSync(spokenFile, 'utf8').includes('\n'),
                        'Orca to speak', () => orca.exitCode === null && speechd.exitCode === null);
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    env,
    spokenFile,
    // The utterances so far, one string each.
    spoken: () => readFileSync(spokenFile, 'utf8').split('\n').slice(0, -1),
    // Resolves once nothing has been said for `ms`.
    silence: (ms) => new Promise((resolve) => {
      const watcher = watch(spokenFile);
      let timer = setTimeout(done, ms);
      function done() {
        watcher.close();
        resolve();
      }
      watcher.on('change', () => {
        clearTimeout(timer);
        timer = setTimeout(done, ms);
      });
    }),
    // Whether the screen reader and its voice still run.
    alive: () => children.every((child) => child.exitCode === null && child.signalCode === null),
    stop,
  };
}

// Keys as xdotool names them, to the window that has the focus.
export function sendKeys(env, keys) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', ['key', '--delay', '50', ...keys], { env, stdio: 'inherit' });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${keys}: ${code}`))));
  });
}

// Gives the X focus to the window whose title has `title` in it.
export function focusWindow(env, title) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', ['search', '--sync', '--onlyvisible', '--name', title,
                                    'windowfocus', '--sync'], { env, stdio: 'inherit' });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool focus: ${code}`))));
  });
}
