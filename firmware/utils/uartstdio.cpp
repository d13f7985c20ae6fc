// Serial console.
//
// Every character goes to the UART through the ROM's character output, which waits while the UART has no
// room. Literal text is never copied: each run of the format goes from where it lies to UARTwrite, and
// only a number is assembled first, in a 16-character buffer on the stack.
#include "utils/uartstdio.h"

#include "driverlib/chip.h"
#include "driverlib/rom.h"

namespace {

constexpr uint32_t kPorts = 3;

// Line-control word: 8 data bits (bits 6:5 = 3), one stop bit, no parity.
constexpr uint32_t kFrame8N1 = 0x60;

}  // namespace

extern "C" {

// Register block and peripheral identifier of the UART behind each console port. Private to the console;
// the assembler names keep their symbols plain (C++ would decorate a static object's name), so a
// debugger finds them under these names.
static const uint32_t g_ui32UARTBase[] asm("g_ui32UARTBase") = {chip::kUart0, chip::kUart1, chip::kUart2};
static const uint32_t g_ui32UARTPeriph[] asm("g_ui32UARTPeriph") = {chip::kPeriphUart0, chip::kPeriphUart1,
                                                                    chip::kPeriphUart2};
static_assert(sizeof(g_ui32UARTBase) / sizeof(g_ui32UARTBase[0]) == kPorts, "one base per port");
static_assert(sizeof(g_ui32UARTPeriph) / sizeof(g_ui32UARTPeriph[0]) == kPorts, "one id per port");

// Base of the bound UART; 0 until a binding succeeds. It is an initialised variable (.data) with the
// value 0, and volatile so that every character sent reads it afresh.
__attribute__((section(".data.g_ui32Base"))) static volatile uint32_t g_ui32Base asm("g_ui32Base") = 0;

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
    // Only three ports exist; any other number names no UART, and its table row does not exist.
    if (ui32PortNum >= kPorts) {
        return;
    }

    const uint32_t ui32Periph = g_ui32UARTPeriph[ui32PortNum];
    if (RomSysCtlIsPeripheralPresent(ui32Periph) == 0) {
        return;
    }

    // The base is recorded before the UART is enabled.
    g_ui32Base = g_ui32UARTBase[ui32PortNum];
    RomSysCtlEnablePeripheral(ui32Periph);

    // The ROM service takes the UART clock before the baud rate.
    RomUartSetBaudAndFormat(g_ui32Base, ui32SrcClock, ui32Baud, kFrame8N1);
    RomUartEnable(g_ui32Base);
}

// UARTwrite and UARTvprintf stay out of line, whole and callable, although their callers sit in this
// file: a debugger breaks on them, and the formatter's writes are the calls it appears to make.
__attribute__((noipa)) int32_t UARTwrite(const char* pcBuf, uint32_t ui32Len) {
    uint32_t uIdx;
    for (uIdx = 0; uIdx < ui32Len; uIdx++) {
        const char c = pcBuf[uIdx];
        if (c == 0) {
            break;
        }

        // With no UART bound there is nowhere to send to; base 0 is no UART's register block.
        const uint32_t ui32Base = g_ui32Base;
        if (ui32Base == 0) {
            break;
        }

        if (c == '\n') {
            RomUartWriteChar(ui32Base, '\r');
        }
        RomUartWriteChar(ui32Base, static_cast<uint8_t>(c));
    }
    return static_cast<int32_t>(uIdx);
}

__attribute__((noipa)) void UARTvprintf(const char* pcString, va_list vaArgP) {
    static const char kDigits[] = "0123456789abcdef";

    // The conversion characters, grouped as the code below tells them apart: the two single-character
    // ones, the string, the signed decimals, the unsigned decimal, the hexadecimals.
    static const char kConversions[] = "%csdiuxXp";
    constexpr uint32_t kConvChar = 1;
    constexpr uint32_t kConvString = 2;
    constexpr uint32_t kConvUnsigned = 5;
    constexpr uint32_t kConvHex = 6;
    constexpr uint32_t kConvNone = sizeof(kConversions) - 1;

    while (*pcString) {
        // The literal run up to the next directive or the end, in one write (possibly empty).
        uint32_t ui32Idx = 0;
        while (pcString[ui32Idx] != '%' && pcString[ui32Idx] != 0) {
            ui32Idx++;
        }
        UARTwrite(pcString, ui32Idx);
        pcString += ui32Idx;
        if (*pcString == 0) {
            break;
        }
        pcString++;  // the '%'

        // Width digits; a 0 before any other digit asks for zero fill.
        uint32_t ui32Count = 0;
        char cFill = ' ';
        char c;
        while (static_cast<uint8_t>((c = *pcString++) - '0') <= 9) {
            if (c == '0' && ui32Count == 0) {
                cFill = '0';
            }
            ui32Count = ui32Count * 10 + static_cast<uint32_t>(c - '0');
        }

        // Which conversion; the format's own NUL matches none, like any unknown character.
        uint32_t ui32Conv = 0;
        while (kConversions[ui32Conv] != 0 && kConversions[ui32Conv] != c) {
            ui32Conv++;
        }

        char pcBuf[16];

        if (ui32Conv <= kConvChar) {
            // "%%" writes the '%' from the format; "%c" its value's low 8 bits (a NUL sends nothing).
            // Neither takes a width.
            const char* pcChar = pcString - 1;
            if (ui32Conv == kConvChar) {
                pcBuf[0] = static_cast<char>(va_arg(vaArgP, uint32_t));
                pcChar = pcBuf;
            }
            UARTwrite(pcChar, 1);
        } else if (ui32Conv == kConvString) {
            const char* pcStr = va_arg(vaArgP, const char*);
            for (ui32Idx = 0; pcStr[ui32Idx]; ui32Idx++) {}
            UARTwrite(pcStr, ui32Idx);

            // Left-aligned: pad with spaces, one write each, however wide the field.
            for (; ui32Idx < ui32Count; ui32Idx++) {
                UARTwrite(" ", 1);
            }
        } else if (ui32Conv < kConvNone) {
            const uint32_t ui32Base = ui32Conv < kConvHex ? 10 : 16;
            uint32_t ui32Value = va_arg(vaArgP, uint32_t);
            uint32_t ui32Neg = 0;
            if (ui32Conv < kConvUnsigned && static_cast<int32_t>(ui32Value) < 0) {
                ui32Value = 0u - ui32Value;  // -2^31 has the magnitude 2^31, still exact unsigned
                ui32Neg = 1;
            }

            // Weight of the leading digit; the width loses one for every digit past the first and
            // one for the sign.
            ui32Idx = 1;
            for (const uint32_t ui32Top = ui32Value / ui32Base; ui32Idx <= ui32Top; ui32Idx *= ui32Base) {
                ui32Count--;
            }
            ui32Count -= ui32Neg;

            // Fill only when it is 1 to 14 characters (count 2 to 15); otherwise the width is ignored.
            // Fill and sign then take at most 15 places of the buffer.
            uint32_t ui32Pos = 0;
            if (ui32Count - 2 < 14) {
                while (--ui32Count) {
                    pcBuf[ui32Pos++] = cFill;
                }
            }
            if (ui32Neg) {
                // The sign follows space fill but leads zero fill: all fill characters are then '0',
                // so the sign trades places with the first of them.
                pcBuf[ui32Pos++] = '-';
                if (cFill == '0') {
                    pcBuf[ui32Pos - 1] = pcBuf[0];
                    pcBuf[0] = '-';
                }
            }

            // The digits can run past the end of the buffer when a wide field is filled (up to 25
            // characters): hand the full buffer over and go on from its start.
            do {
                if (ui32Pos == sizeof(pcBuf)) {
                    UARTwrite(pcBuf, ui32Pos);
                    ui32Pos = 0;
                }
                pcBuf[ui32Pos++] = kDigits[ui32Value / ui32Idx];
                ui32Value %= ui32Idx;
                ui32Idx /= ui32Base;
            } while (ui32Idx);
            UARTwrite(pcBuf, ui32Pos);
        } else {
            UARTwrite("ERROR", 5);
            // A directive cut short by the end of the format: nothing after the NUL is ours to read.
            if (c == 0) {
                return;
            }
        }
    }
}

void UARTprintf(const char* pcString, ...) {
    va_list vaArgP;
    va_start(vaArgP, pcString);
    UARTvprintf(pcString, vaArgP);
    va_end(vaArgP);
}

}  // extern "C"
