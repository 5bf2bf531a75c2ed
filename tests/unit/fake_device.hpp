// A device for tests: hands out scripted chunks, one per read, then the end of
// input or a failure, and counts how often it was read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

struct FakeDevice {
    std::vector<std::string> chunks;
    bool fails_at_end = false;
    std::size_t next = 0;
    std::size_t offset = 0; // into chunks[next], when a read took only part of it
    int reads = 0;

    static std::ptrdiff_t read(void* context, std::span<unsigned char> into)
    {
        auto& device = *static_cast<FakeDevice*>(context);
        ++device.reads;
        if (device.next == device.chunks.size())
            return device.fails_at_end ? -1 : 0;
        const std::string& chunk = device.chunks[device.next];
        const std::size_t size = std::min(into.size(), chunk.size() - device.offset);
        std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(device.offset), size, into.begin());
        device.offset += size;
        if (device.offset == chunk.size()) {
            ++device.next;
            device.offset = 0;
        }
        return static_cast<std::ptrdiff_t>(size);
    }
};
