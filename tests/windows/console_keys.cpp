// A test helper for the Windows console: starts the story in the console it
// runs in and types keys into that console's input as key event records, the
// way the console itself queues them, so that a test can send what tmux
// cannot type to a console: Ctrl+C as a key, a key release on its own, a
// repeat, Alt with a letter, keys the story must skip.
//
//   console_keys STORY.exe STEP...
//
// The steps, in order:
//   pause            wait until the story is at a pause (its keyboard mode has
//                    no line input)
//   resumed          wait until that pause is over and the story goes on (line
//                    input again, the story still running)
//   key=VK,CH,STATE  a key press and its release: virtual key code, character
//                    and control-key state, each decimal or 0x hexadecimal
//   down=VK,CH,STATE a key press alone (a second one is a repeat)
//   up=VK,CH,STATE   a key release alone
//   taken            wait until the story has read every record written
//   waits=MS         the story stays at its pause, running, for MS milliseconds
//   moved            wait until the story has written something since the
//                    last pause or say step (the cursor has moved): a pause
//                    that follows that one is then told from it
//   say=TEXT         write TEXT on a line of its own, for the test to see; the
//                    cursor it leaves is where "moved" measures from, or the
//                    helper's own line would pass for the story's output
// Then the helper waits for the story to end and says how it ended, on
// standard error, in a line of its own: "console_keys: the story ended with
// status N". A step that fails ends the story instead, after a line that says
// which step. The helper's exit status is the story's, or 99 for a failed
// step, but what the test reads is the line: under Wine, once the console
// has sent a Ctrl+C event, the exit statuses reported outside are 0.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD limit_ms = 120000; // only a hang takes this long
constexpr DWORD poll_ms = 10;

HANDLE keyboard = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;
COORD cursor_at_pause{};
PROCESS_INFORMATION story{};

// The console sends Ctrl+C to every process attached to it; the helper must
// outlive one to report what the story did with it.
BOOL WINAPI ignore_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

bool story_running()
{
    return WaitForSingleObject(story.hProcess, 0) == WAIT_TIMEOUT;
}

bool at_pause()
{
    DWORD mode = 0;
    return GetConsoleMode(keyboard, &mode) && (mode & ENABLE_LINE_INPUT) == 0;
}

COORD cursor()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    return info.dwCursorPosition;
}

bool cursor_moved()
{
    const COORD now = cursor();
    return now.X != cursor_at_pause.X || now.Y != cursor_at_pause.Y;
}

DWORD queued_records()
{
    DWORD count = 0;
    GetNumberOfConsoleInputEvents(keyboard, &count);
    return count;
}

// Polls until `done` holds or the limit passes.
template <typename Condition> bool wait_for(Condition done)
{
    for (DWORD waited = 0; waited < limit_ms; waited += poll_ms) {
        if (done())
            return true;
        Sleep(poll_ms);
    }
    return done();
}

bool write_key(const std::string& fields, bool down)
{
    unsigned long values[3] = {};
    const char* at = fields.c_str();
    for (unsigned long& value : values) {
        char* end = nullptr;
        value = std::strtoul(at, &end, 0);
        if (end == at)
            return false;
        at = *end == ',' ? end + 1 : end;
    }
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    key.bKeyDown = down ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = static_cast<WORD>(values[0]);
    key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(key.wVirtualKeyCode, MAPVK_VK_TO_VSC));
    key.uChar.UnicodeChar = static_cast<WCHAR>(values[1]);
    key.dwControlKeyState = values[2];
    DWORD written = 0;
    return WriteConsoleInputW(keyboard, &record, 1, &written) && written == 1;
}

bool stays_at_pause(DWORD ms)
{
    for (DWORD waited = 0; waited <= ms; waited += poll_ms) {
        if (!story_running() || !at_pause())
            return false;
        Sleep(poll_ms);
    }
    return true;
}

bool run_step(const std::string& step)
{
    const std::size_t equals = step.find('=');
    const std::string name = step.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : step.substr(equals + 1);
    if (name == "pause") {
        const bool found = wait_for([] { return story_running() && at_pause(); });
        cursor_at_pause = cursor();
        return found;
    }
    if (name == "moved")
        return wait_for(cursor_moved);
    if (name == "say") {
        std::fprintf(stderr, "\n%s\n", value.c_str());
        cursor_at_pause = cursor();
        return true;
    }
    if (name == "resumed")
        return wait_for([] { return !story_running() || !at_pause(); }) && story_running();
    if (name == "taken")
        return wait_for([] { return queued_records() == 0; });
    if (name == "waits")
        return stays_at_pause(static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)));
    if (name == "key")
        return write_key(value, true) && write_key(value, false);
    if (name == "down" || name == "up")
        return write_key(value, name == "down");
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_keys STORY.exe STEP...\n");
        return 2;
    }
    keyboard = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (keyboard == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_keys: no console\n");
        return 99;
    }
    screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetConsoleCtrlHandler(ignore_ctrl_c, TRUE);

    std::string command = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &story)) {
        std::fprintf(stderr, "console_keys: cannot start %s\n", argv[1]);
        return 99;
    }
    for (int i = 2; i < argc; ++i) {
        if (!run_step(argv[i])) {
            std::fprintf(stderr, "\nconsole_keys: step %d (%s) failed; the story %s\n", i - 1,
                         argv[i], story_running() ? "still runs" : "has ended");
            TerminateProcess(story.hProcess, 99);
            return 99;
        }
    }
    if (WaitForSingleObject(story.hProcess, limit_ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "\nconsole_keys: the story did not end\n");
        TerminateProcess(story.hProcess, 99);
        return 99;
    }
    DWORD status = 99;
    GetExitCodeProcess(story.hProcess, &status);
    std::fprintf(stderr, "\nconsole_keys: the story ended with status %lu\n", status);
    return static_cast<int>(status);
}
