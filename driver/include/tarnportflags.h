/* The per-port option words and COM names that setup, the driver and the configuration utility
 * share.
 *
 * PortFlags: one REG_BINARY value per adapter, under the driver's service parameters keyed by
 * the adapter key (the adapter part of its ports' instance ids: the serial number, or the USB
 * location id when COM names follow the USB port). It holds one little-endian 32-bit word per
 * port, word n-1 for port n, at most eight words. A value longer than eight words is not used;
 * a value too short for a port's word leaves that port with the word 0.
 *
 * PortName: REG_SZ "COM%u" in the port device's hardware key (its Device Parameters). */
#ifndef DRIVER_INCLUDE_TARNPORTFLAGS_H
#define DRIVER_INCLUDE_TARNPORTFLAGS_H

/* HKEY_LOCAL_MACHINE key of an adapter's PortFlags; %s is the adapter key. */
#define TARN_PORTFLAGS_KEY_FORMAT "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\%s"
#define TARN_PORTFLAGS_VALUE "PortFlags"
#define TARN_PORTFLAGS_MAX_PORTS 8u
#define TARN_PORTFLAGS_WORD_SIZE 4u
#define TARN_PORTFLAGS_MAX_SIZE (TARN_PORTFLAGS_MAX_PORTS * TARN_PORTFLAGS_WORD_SIZE)

/* Bits of a port's word; bits 2-7, 14-15 and 24-31 stay 0. */
#define TARN_PORTFLAG_LOW_LATENCY 0x00000001u     /* shorter latency, less throughput */
#define TARN_PORTFLAG_REMAP_BAUD 0x00000002u      /* 1200 bit/s requests run at 230400 */
#define TARN_PORTFLAG_IGNORE_FLUSH 0x00000100u
#define TARN_PORTFLAG_FAST_WRITES 0x00000200u
#define TARN_PORTFLAG_DISABLE_PNP 0x00000400u     /* the system does not probe the port */
#define TARN_PORTFLAG_IGNORE_TX_PURGE 0x00000800u
#define TARN_PORTFLAG_FAST_READS 0x00001000u
#define TARN_PORTFLAG_DELAY_CONFIG 0x00002000u    /* reconfiguration waits for the FIFO */
/* Signal mode number 0-10 (RS-232, RS-422 and RS-485 modes). */
#define TARN_PORTFLAG_INDUSTRIAL_MASK 0x00FF0000u
#define TARN_PORTFLAG_INDUSTRIAL_SHIFT 16
#define TARN_PORTFLAG_INDUSTRIAL_MAX 10u

/* PortName in the port's hardware key. */
#define TARN_PORTNAME_VALUE "PortName"
#define TARN_PORTNAME_FORMAT "COM%u"

#endif
