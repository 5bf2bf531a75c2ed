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

} // namespace

void output_put(OutputStream& out, std::string_view bytes)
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

void output_flush(OutputStream& out)
{
    write_block(out);
}
