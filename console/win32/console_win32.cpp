// The console on Windows.
//
// Text goes to the standard output handle, numbers come from the standard
// input handle as a text stream, and key presses come from the console's own
// keyboard device, CONIN$, so that a pause still waits for a person when
// standard input is a file. A pause clears the keyboard's input mode for its
// own length only: no line input, no echo, and Ctrl+C arrives as a key.
//
// The texts are Shift_JIS wherever bytes are written: to a Japanese console
// (code page 932), a file or a pipe. Any other console gets them as UTF-16
// through the wide-character call, which shows Japanese whatever the code
// page; the code page itself is never changed.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "console/console.hpp"
#include "console/input_stream.hpp"
#include "console/keys.hpp"
#include "console/output_stream.hpp"
#include "console/text_input.hpp"
#include "console/utf16.hpp"

namespace {

constexpr UINT shift_jis_code_page = 932;

struct KeyReader {
    HANDLE keyboard = INVALID_HANDLE_VALUE;
    int held_back = nothing_held_back;
};

KeyReader keys;
OutputStream output;
// Standard output as a console that takes UTF-16, when it is one.
OutputStream wide_output;
TextModeReader text_input;
InputStream input;
// Standard output is a console whose code page is not Shift_JIS's.
bool output_wide = false;

void write_handle(void* handle, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(bytes.size());
        if (!WriteFile(static_cast<HANDLE>(handle), bytes.data(), size, &written, nullptr) ||
            written == 0)
            return; // a closed pipe or a full disk: the story goes on
        bytes = bytes.subspan(written);
    }
}

std::ptrdiff_t read_standard_input(void* handle, std::span<unsigned char> into)
{
    // Whoever drives us through a pipe must see the question before we wait.
    output_flush(output);
    DWORD got = 0;
    const DWORD size = static_cast<DWORD>(into.size());
    if (ReadFile(static_cast<HANDLE>(handle), into.data(), size, &got, nullptr))
        return static_cast<std::ptrdiff_t>(got);
    // The writer of a pipe closing is the end of the input, not a failure.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// Takes UTF-8 bytes: whole texts, or pieces cut at bells, which are never
// inside a character.
void write_console_wide(void* handle, std::span<const unsigned char> bytes)
{
    HANDLE console = static_cast<HANDLE>(handle);
    const std::u16string wide =
        console_utf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::u16string_view text = wide;
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(text.size());
        if (!WriteConsoleW(console, text.data(), size, &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

std::int64_t milliseconds_since_start()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

void sleep_ms(std::int64_t ms)
{
    Sleep(static_cast<DWORD>(ms));
}

bool is_character_device(HANDLE handle)
{
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_CHAR;
}

// Takes input records until a key press ends the pause; -1 when reading fails.
int read_one_key()
{
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!ReadConsoleInputA(keys.keyboard, &record, 1, &count))
            return -1;
        if (count == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue; // mouse, focus, window size, and every key release
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        const KeyPress press{static_cast<unsigned char>(key.uChar.AsciiChar), key.wVirtualKeyCode,
                             modifiers_from_control_key_state(key.dwControlKeyState)};
        int result = 0;
        if (key_press_ends_pause(press, result, keys.held_back))
            return result;
    }
}

} // namespace

void console_start()
{
    keys.keyboard =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);

    HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool output_is_device = is_character_device(standard_output);
    output.write = write_handle;
    output.context = standard_output;
    output.buffered = !output_is_device;
    output.line_feed_as_crlf = true;
    // GetConsoleMode tells a console from the null device, which is a
    // character device too but takes bytes only.
    DWORD console_mode = 0;
    const bool output_is_console =
        output_is_device && GetConsoleMode(standard_output, &console_mode);
    output_wide = output_is_console && GetConsoleOutputCP() != shift_jis_code_page;
    // Only a console rings the bells; a file, a pipe or the null device gets
    // them at once.
    output.space_bells = output_is_console;
    output.clock = milliseconds_since_start;
    output.sleep = sleep_ms;
    wide_output = output;
    wide_output.write = write_console_wide;
    wide_output.buffered = false;
    // console_utf16 gives the carriage returns.
    wide_output.line_feed_as_crlf = false;

    HANDLE standard_input = GetStdHandle(STD_INPUT_HANDLE);
    text_input.device = read_standard_input;
    text_input.device_context = standard_input;
    input.read = read_text_mode;
    input.context = &text_input;
}

void console_finish()
{
    output_flush(output);
    if (keys.keyboard != INVALID_HANDLE_VALUE)
        CloseHandle(keys.keyboard);
    keys.keyboard = INVALID_HANDLE_VALUE;
    keys.held_back = nothing_held_back;
}

void show_text(Text text)
{
    if (output_wide) {
        output_put(wide_output, text);
        return;
    }
    // UTF-8 to UTF-16 to Shift_JIS. The longest text is well under the
    // buffers' size; should one ever outgrow them, it goes out unconverted
    // rather than cut.
    wchar_t wide[2048];
    char shift_jis[4096];
    const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                              static_cast<int>(text.size()), wide, 2048);
    int converted_size = 0;
    if (wide_size > 0)
        converted_size = WideCharToMultiByte(shift_jis_code_page, 0, wide, wide_size, shift_jis,
                                             sizeof shift_jis, nullptr, nullptr);
    if (converted_size > 0)
        output_put(output, std::string_view(shift_jis, static_cast<std::size_t>(converted_size)));
    else
        output_put(output, text);
}

int wait_key()
{
    if (const int code = take_held_back(keys.held_back); code != nothing_held_back)
        return code;
    if (keys.keyboard == INVALID_HANDLE_VALUE)
        return -1;

    DWORD saved_mode = 0;
    if (!GetConsoleMode(keys.keyboard, &saved_mode) || !SetConsoleMode(keys.keyboard, 0))
        return -1;
    int result = read_one_key();
    if (!SetConsoleMode(keys.keyboard, saved_mode))
        result = -1;
    return result;
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
