// The terminal bell: a short tone and a flash of the terminal for each one.
// A run of bells rings one after another rather than all at once. Browsers
// let a page make sound only after the player has pressed a key, so the tone
// starts then; the flash needs no permission.

const TONE_SECONDS = 0.09;
// The least time between two bells: the same as in a terminal
// (bell_spacing_ms in console/output_stream.hpp), so that the story sounds
// alike everywhere. There it keeps xterm, which drops a bell within 200 ms of
// the last, from merging a run of bells into one.
export const BELL_SPACING_MS = 300;
const FLASH_MS = 90;

export function createBell(element) {
  let audio = null;
  let nextBellAt = 0; // performance.now() time of the next free slot
  let flashesDue = [];
  const bell = { count: 0 };

  bell.allowSound = () => {
    if (!audio && typeof AudioContext === 'function') audio = new AudioContext();
    if (audio && audio.state === 'suspended') audio.resume();
  };

  function tone(delayMs) {
    if (!audio || audio.state !== 'running') return;
    const start = audio.currentTime + delayMs / 1000;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = 880;
    gain.gain.setValueAtTime(0.08, start);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + TONE_SECONDS);
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(start);
    oscillator.stop(start + TONE_SECONDS);
  }

  function flash(delayMs) {
    const on = setTimeout(() => {
      element.classList.add('bell');
      const off = setTimeout(() => element.classList.remove('bell'), FLASH_MS);
      flashesDue.push(off);
    }, delayMs);
    flashesDue.push(on);
  }

  bell.ring = () => {
    bell.count += 1;
    const now = performance.now();
    const at = Math.max(now, nextBellAt);
    nextBellAt = at + BELL_SPACING_MS;
    tone(at - now);
    flash(at - now);
  };

  // A new run starts in silence.
  bell.reset = () => {
    bell.count = 0;
    nextBellAt = 0;
    flashesDue.forEach(clearTimeout);
    flashesDue = [];
    element.classList.remove('bell');
  };

  return bell;
}
