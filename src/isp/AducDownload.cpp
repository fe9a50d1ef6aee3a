/*
 * Drives one download to the chip over the serial line: AducProgram synchronises, erases and then
 * writes, in that order. Erase and write both build a packet with FormPacket in a stack buffer and
 * pass it to AducSendPacket, which waits for the acknowledgement before the next packet is built.
 * Every failure leaves through IspFatal, which throws, so a plain return means the step succeeded.
 */
#include "isp/AducDownload.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspSerial.h"

#include <cstring>

void AducSync(IspContext& context)
{
    IspPurgePort(context);
    IspReport(context, 2, "Synchronizing\n");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint8_t backspace = 0x08;
        IspWriteBytes(context, &backspace, 1);
        uint8_t answer[24];
        // All 24 bytes must arrive for the answer to count, yet only the first four are compared,
        // so the rest may differ from chip to chip.
        if (IspReadBlock(context, answer, sizeof answer, 500) != 0) {
            IspReport(context, 3, "No (or incomplete) answer on sync attempt\n");
        } else if (std::memcmp(answer, "ADuC", 4) == 0) {
            return;
        } else {
            IspTrace(context, 3, answer, sizeof answer, "Unexpected response to sync attempt ");
        }
        // Drops what is left of a bad answer; otherwise its tail would be read as the start of the
        // next one.
        IspPurgePort(context);
    }
    IspReport(context, 1, "No (or unacceptable) answer on sync attempt\n");
    IspFatal(4);
}

// The caller's buffer must hold n + 9 bytes: 8 of header, the data and the checksum. With the
// limit of 250 that is 259, which fits AducPacketSize.
const uint8_t* FormPacket(IspContext& context, char command, int n, uint32_t address, const uint8_t* data,
                          uint8_t* packet)
{
    if (n < 0 || n > 250) {
        IspReport(context, 1, "The number of bytes (%d) passed to FormPacket is invalid.\n", n);
        IspFatal(-1);
    }
    if (data == nullptr && n > 0) {
        IspReport(context, 1, "A null pointer to data paased to FormPacket when data was expected.\n");
        IspFatal(-1);
    }
    if (packet == nullptr) {
        IspReport(context, 1, "A null packet pointer was passed to FormPacket.\n");
        IspFatal(-1);
    }
    packet[0] = 0x07;
    packet[1] = 0x0E;
    // The length byte counts the command, the four address bytes and the data: 6 for one data
    // byte, 255 for the full 250, the most a byte can hold.
    packet[2] = static_cast<uint8_t>(n + 5);
    packet[3] = static_cast<uint8_t>(command);
    packet[4] = static_cast<uint8_t>(address >> 24);
    packet[5] = static_cast<uint8_t>(address >> 16);
    packet[6] = static_cast<uint8_t>(address >> 8);
    packet[7] = static_cast<uint8_t>(address);
    if (n > 0)
        std::memcpy(packet + 8, data, static_cast<size_t>(n));
    // The checksum makes all bytes from the length on add up to 0 modulo 256. For the erase
    // packet, 06 + 45 + five zero bytes give 4B, so B5 is stored.
    uint8_t sum = 0;
    for (int i = 2; i < 8 + n; ++i)
        sum = static_cast<uint8_t>(sum + packet[i]);
    packet[8 + n] = static_cast<uint8_t>(0 - sum);
    return data ? data + n : data;
}

// Sends the same packet up to three times. 0x06 ends it, 0x07 leads to a silent retry, another
// reply is reported first, and a failed read retries without printing the star.
void AducSendPacket(IspContext& context, const uint8_t* packet)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Clears stale input so that a late reply to an earlier attempt is not taken as the answer
        // to this one.
        IspPurgePort(context);
        // The length byte leaves out the two start bytes, itself and the checksum, hence the 4
        // added.
        IspWriteBytes(context, packet, size_t(packet[2]) + 4);
        uint8_t reply = 0;
        if (IspReadBlock(context, &reply, 1, 5000) != 0)
            continue;
        if (reply == 0x06) {
            IspReport(context, 3, "Packet Sent\n");
            return;
        }
        if (reply != 0x07)
            IspReport(context, 3, "Unexpected response to packet (%x)\n", unsigned(reply));
        IspReport(context, 2, "*");
    }
    IspReport(context, 1, "Send packet failed\n");
    IspFatal(-1);
}

void AducErase(IspContext& context)
{
    IspReport(context, 2, "Erasing .. ");
    uint8_t packet[AducPacketSize];
    const uint8_t zero = 0;
    FormPacket(context, 'E', 1, 0, &zero, packet);
    AducSendPacket(context, packet);
    IspReport(context, 2, "Erased\n");
}

void AducWrite(IspContext& context, const uint8_t* data, uint32_t address, uint32_t count)
{
    IspReport(context, 2, "Writing %d bytes ", int(count));
    uint8_t packet[AducPacketSize];
    // Strictly greater, so the last packet carries 1 to 250 bytes: 600 goes out as 250, 250 and
    // 100, and 500 as two full packets. A count of 0 sends nothing.
    while (count > 250) {
        data = FormPacket(context, 'W', 250, address, data, packet);
        AducSendPacket(context, packet);
        IspReport(context, 2, ".");
        address += 250;
        count -= 250;
    }
    if (count > 0) {
        FormPacket(context, 'W', int(count), address, data, packet);
        AducSendPacket(context, packet);
        IspReport(context, 2, ".");
    }
}

int AducProgram(IspContext& context)
{
    AducSync(context);
    // Detect only: the chip has announced itself; erasing it would lose its
    // firmware for nothing (no image is loaded then).
    if (context.detectOnly)
        return 0;
    AducErase(context);
    // A longer image is written from offset 0x80000 on, to flash address 0: a length of 0x80100
    // writes 0x100 bytes. Exactly 0x80000 still takes the other branch.
    if (context.imageLength > 0x80000) {
        IspReport(context, 2, "Note:  Flash remapped 0x80000 to 0.\n");
        AducWrite(context, context.image.data() + 0x80000, 0, context.imageLength - 0x80000);
    } else {
        AducWrite(context, context.image.data(), 0, context.imageLength);
    }
    return 0;
}
