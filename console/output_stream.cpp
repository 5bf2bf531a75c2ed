#include "console/output_stream.hpp"

#include <algorithm>
#include <cstring>

namespace {

void write_block(OutputStream& out)
{
    if (out.used == 0)
        return;
    if (out.write != nullptr)
        out.write(out.context, std::span<const unsigned char>(out.block.data(), out.used));
    out.used = 0;
}

void put_byte(OutputStream& out, unsigned char byte)
{
    if (out.used == out.block.size())
        write_block(out);
    out.block[out.used++] = byte;
}

std::span<const unsigned char> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

void put_bytes(OutputStream& out, std::string_view bytes)
{
    if (!out.buffered && !out.line_feed_as_crlf) {
        // Nothing to translate: hand the text over in one write.
        if (out.write != nullptr && !bytes.empty())
            out.write(out.context, as_bytes(bytes));
        return;
    }
    if (!out.line_feed_as_crlf) {
        // Buffered, nothing to translate: fill the block a piece at a time.
        while (!bytes.empty()) {
            if (out.used == out.block.size())
                write_block(out);
            const std::size_t piece = std::min(bytes.size(), out.block.size() - out.used);
            std::memcpy(out.block.data() + out.used, bytes.data(), piece);
            out.used += piece;
            bytes.remove_prefix(piece);
        }
        return;
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            put_byte(out, '\r');
        put_byte(out, byte);
    }
    // Unbuffered output uses the block only to translate; nothing stays there.
    if (!out.buffered)
        write_block(out);
}

} // namespace

std::int64_t wait_before_bell(const OutputStream& out, std::int64_t now_ms)
{
    if (!out.bell_written)
        return 0;
    const std::int64_t since = now_ms - out.last_bell_ms;
    return since >= bell_spacing_ms ? 0 : bell_spacing_ms - since;
}

void output_put(OutputStream& out, std::string_view bytes)
{
    if (!out.space_bells || out.clock == nullptr || out.sleep == nullptr) {
        put_bytes(out, bytes);
        return;
    }
    // A bell ends each write, so that it rings as it goes out and its time is
    // known; the text before it shows first, and the wait comes only right
    // before the bell that needs it.
    for (auto bell = bytes.find('\a'); bell != std::string_view::npos; bell = bytes.find('\a')) {
        if (wait_before_bell(out, out.clock()) > 0) {
            put_bytes(out, bytes.substr(0, bell));
            bytes.remove_prefix(bell);
            bell = 0;
            // Again after a sleep that a signal cut short.
            for (std::int64_t wait = 0; (wait = wait_before_bell(out, out.clock())) > 0;)
                out.sleep(wait);
        }
        put_bytes(out, bytes.substr(0, bell + 1));
        bytes.remove_prefix(bell + 1);
        // Taken once the bell has gone out: a write the terminal held up
        // delays the next bell rather than bringing it closer.
        out.last_bell_ms = out.clock();
        out.bell_written = true;
    }
    put_bytes(out, bytes);
}

void output_flush(OutputStream& out)
{
    write_block(out);
}
