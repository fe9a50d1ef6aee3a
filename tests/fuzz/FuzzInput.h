#pragma once
// Reads a fuzz input as a script: single bytes for choices, then chunks
// (a length byte, then that many bytes) as the device would deliver them.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }

    // The next chunk: 1 to 32 bytes as the length byte says, or what is left.
    QByteArray chunk()
    {
        const size_t length = size_t(byte() % 32) + 1;
        const size_t n = length < m_size - m_pos ? length : m_size - m_pos;
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace fuzz
