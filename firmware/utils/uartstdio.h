// Serial console: transmit-only, blocking, unbuffered text output on one UART.
#ifndef BRINDLE_UTILS_UARTSTDIO_H
#define BRINDLE_UTILS_UARTSTDIO_H

#include <stdarg.h>
#include <stdint.h>

extern "C" {

// Binds the console to UART port 0, 1 or 2 (after the caller has routed its pins and chosen its clock):
// enables the UART at ui32Baud, 8 data bits, no parity, 1 stop bit, with the divisor worked out for a
// UART clock of ui32SrcClock Hz. An absent UART, or a port number past 2, leaves the binding unchanged.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Sends up to ui32Len characters of pcBuf, stopping early at a NUL; each line feed goes out as carriage
// return, line feed. Returns the number of characters taken from pcBuf.
int32_t UARTwrite(const char* pcBuf, uint32_t ui32Len);

// Formatted output: %c %d %i %u %x %X %p %s %%, with an optional field width and a leading 0 for zero
// fill. One 32-bit value per value-taking conversion.
void UARTprintf(const char* pcString, ...);
void UARTvprintf(const char* pcString, va_list vaArgP);

}  // extern "C"

#endif  // BRINDLE_UTILS_UARTSTDIO_H
