// Where the story is, kept here and nowhere else: "loading", "busy" (the
// program runs and writes), "key" (a pause waits), "line" (an answer is being
// typed), "ended", or "failed" (the program could not be loaded). The rest of
// the page asks this module; the state is also shown on
// document.body.dataset.state for the style sheet, tools and tests, which only
// ever read it there.
//
// Each time the story comes to wait for the player, the screen reader is told
// the step it wrote since it last waited (reader.js): once, here, so that no
// wait can forget it; and once more if the page gives up.

const WAITS = ['key', 'line', 'ended'];
const STOPS = [...WAITS, 'failed'];

export function createStoryState(reader) {
  let state = 'loading';
  const followers = [];

  function enter(next) {
    if (STOPS.includes(next)) reader.speak();
    state = next;
    document.body.dataset.state = next;
    for (const follow of followers) follow(next);
  }

  return {
    get current() {
      return state;
    },
    busy: () => enter('busy'),
    waitForKey: () => enter('key'),
    waitForLine: () => enter('line'),
    end: () => enter('ended'),
    fail: () => enter('failed'),
    // `follow(state)` is called after every change, in the order given.
    follow(follow) {
      followers.push(follow);
    },
  };
}
