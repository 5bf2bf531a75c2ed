// The console in a web page.
//
// The page (web/) owns a terminal and the keyboard; this file only hands it
// the story's texts and asks it for key presses and typed lines. A pause or
// an entry waits for the page without giving up the story's straight-line
// code: the build unwinds and rewinds the stack around each wait.
//
// Text goes to the terminal as UTF-8, as the texts are kept. A key press
// arrives as a Windows console would report it (character, virtual key,
// modifiers), so that it ends a pause exactly as it would there. A typed line
// arrives as bytes, with its line feed, for the shared number rules.

#include <emscripten.h>

#include "console/console.hpp"
#include "console/input_stream.hpp"
#include "console/keys.hpp"

namespace {

// The page's half of each call. `Module.page` is the page's object for this
// run of the story.
// clang-format off
EM_JS(void, page_write, (const char* bytes, int size), {
    Module.page.write(HEAPU8.slice(bytes, bytes + size));
});

// The next key press: character | virtual key << 8 | modifiers << 24.
EM_ASYNC_JS(int, page_next_key, (), {
    return await Module.page.nextKey();
});

// Up to `size` bytes of the typed line; 0 at the end of input.
EM_ASYNC_JS(int, page_read_line, (unsigned char* into, int size), {
    const bytes = await Module.page.readLine(size);
    HEAPU8.set(bytes, into);
    return bytes.length;
});

EM_JS(void, page_story_ended, (), {
    Module.page.ended();
});
// clang-format on

struct KeyReader {
    int held_back = nothing_held_back;
};

KeyReader keys;
InputStream input;

KeyPress unpack_key_press(int packed)
{
    const auto bits = static_cast<unsigned>(packed);
    return KeyPress{static_cast<unsigned char>(bits & 0xFFU),
                    static_cast<std::uint16_t>((bits >> 8) & 0xFFFFU), (bits >> 24) & 0xFFU};
}

std::ptrdiff_t read_typed_line(void*, std::span<unsigned char> into)
{
    return page_read_line(into.data(), static_cast<int>(into.size()));
}

} // namespace

void console_start()
{
    input.read = read_typed_line;
}

void console_finish()
{
    keys.held_back = nothing_held_back;
    page_story_ended();
}

void show_text(Text text)
{
    page_write(text.data(), static_cast<int>(text.size()));
}

int wait_key()
{
    if (const int code = take_held_back(keys.held_back); code != nothing_held_back)
        return code;
    for (;;) {
        int result = 0;
        if (key_press_ends_pause(unpack_key_press(page_next_key()), result, keys.held_back))
            return result;
    }
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
