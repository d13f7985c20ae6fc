#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: the cases the console, the clock query and the signal
readers are known to have to get right, as inputs in each fuzzer's layout. Run it again after
changing a layout; the files it writes are the committed seeds (fuzz/corpus/<name>/seed-*)."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, items):
    d = os.path.join(HERE, 'corpus', name)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        if f.startswith('seed-'):
            os.remove(os.path.join(d, f))
    for label, data in items:
        h = hashlib.sha1(data).hexdigest()[:10]
        with open(os.path.join(d, f'seed-{label}-{h}'), 'wb') as f:
            f.write(data)


def words(*ws):
    ws = list(ws) + [0] * (8 - len(ws))
    return b''.join(struct.pack('<I', w & 0xFFFFFFFF) for w in ws)


def printf(fmt, values=(), strings=()):
    """Mode byte 0, the 8 value words by position, the format, then the string values."""
    ws = [0] * 8
    for i, v in enumerate(values):
        ws[i] = v
    out = b'\x00' + words(*ws) + fmt
    for s in strings:
        out += b'\x00' + s
    return out


def rawwrite(text, length):
    return b'\x01' + struct.pack('<I', length & 0xFFFFFFFF) + text


def binding(port, baud, clock, present):
    return b'\x03' + struct.pack('<3IB', port & 0xFFFFFFFF, baud, clock, 1 if present else 0)


console = [
    ('report', printf(b'Time between edges: %d milliseconds\r', [1234])),
    ('d0', printf(b'%d', [0])), ('dneg1', printf(b'%d', [-1])), ('dmin', printf(b'%d', [-2147483648])),
    ('i', printf(b'%i', [-77])), ('umax', printf(b'%u', [0xFFFFFFFF])), ('xmax', printf(b'%x', [0xFFFFFFFF])),
    ('X', printf(b'%X', [0xAB])), ('p', printf(b'%p', [0x20000200])), ('x0', printf(b'%x', [0])),
    ('w5d', printf(b'%5d', [42])), ('z5d', printf(b'%05d', [42])), ('w5dneg', printf(b'%5d', [-42])),
    ('z5dneg', printf(b'%05d', [-42])), ('w3d', printf(b'%3d|%03d|%2d', [-5, -5, -5])),
    ('w1d', printf(b'%1d%0d%2d', [5, 5, 123])), ('w15', printf(b'%15d', [5])), ('w16', printf(b'%16d', [5])),
    ('w16b', printf(b'%16d|%16d|%016d|%17d', [12, -5, -5, -5])),
    ('wide', printf(b'%17d|%025d|%20x|%022x|%-5d', [-123, -2147483648, 0xABCDEF, 0xFFFFFFFF])),
    ('z8x', printf(b'%08x %8x', [0xABC, 0xABC])), ('zeros', printf(b'%00005d', [42])),
    ('s', printf(b'%5s|%05s|%2s|%3s|', [0, 0, 0, 0], [b'abc', b'abc', b'abc', b''])),
    ('c', printf(b'%c%c%5c%c%c', [0x41, 0x141, 0x42, 0, 0x0A])),
    ('pct', printf(b'%%%5%%q%D')), ('five', printf(b'%d %d %d %d %d', [1, 2, 3, 4, 5])),
    ('endpct', printf(b'abc%')), ('endwidth', printf(b'abc%12')), ('minus', printf(b'%-5d%ld', [1, 2])),
    ('lf', printf(b'a\nb%s\n', [0], [b'x\ny\r\n'])), ('eight', printf(b'%d%u%x%s%c%i%p%X%d', [1, 2, 3, 0, 65, 6, 7, 8], [b'four'])),
    ('bigwidth', printf(b'%4294967297d|%4294967306s', [7, 0], [b'ab'])),
    ('raw-abc', rawwrite(b'abc', 3)), ('raw-lf', rawwrite(b'a\nb', 3)), ('raw-nul', rawwrite(b'ab\x00cd', 5)),
    ('raw-0', rawwrite(b'', 0)), ('raw-short', rawwrite(b'abcde', 3)), ('raw-onelf', rawwrite(b'\n', 1)),
    ('raw-nulfar', rawwrite(b'xy\x00', 0xFFFFFFFF)), ('raw-crlf', rawwrite(b'\r\n', 2)),
]
bindings = [
    ('bind-0', binding(0, 115200, 16000000, True)), ('bind-2', binding(2, 9600, 80000000, True)),
    ('bind-absent', binding(1, 115200, 16000000, False)), ('bind-3', binding(3, 115200, 16000000, True)),
    ('bind-huge', binding(0xFFFFFFFF, 115200, 16000000, True)),
]
write('console_host', console + bindings)
write('console_board', console)


def src(s): return s << 4
def xtal(x): return x << 6
BYPASS, USEDIV, OVERRIDE, FINE, DIV2LOW, BYPASS2 = 1 << 11, 1 << 22, 1 << 31, 1 << 30, 1 << 22, 1 << 11
def div(d): return d << 23
def src2(s): return s << 4
def div2(d): return d << 23
def mult(i, frac=0): return i | (frac << 10)
def prediv(lo, hi): return lo | (hi << 8)
def maxcode(c): return c << 12


def clock(rcc, rcc2=0, pll0=0, pll1=0, dc1=0):
    return struct.pack('<5I', rcc, rcc2, pll0, pll1, dc1)


clocks = [
    ('main', clock(0x07803D40)), ('reset', clock(0x07802D51, 0x07C06810, 0x32, 1, 0x2000)),
    ('piosc-div3', clock(src(1) | BYPASS | USEDIV | div(3))), ('piosc-div0', clock(src(1) | BYPASS | USEDIV)),
    ('piosc4', clock(src(2) | BYPASS)), ('lfiosc', clock(src(3) | BYPASS)), ('xtal0', clock(xtal(0) | BYPASS)),
    ('ovr-32k', clock(0, OVERRIDE | src2(7) | BYPASS2)), ('ovr-src4', clock(0, OVERRIDE | src2(4) | BYPASS2)),
    ('ovr-src6', clock(USEDIV | div(3), OVERRIDE | src2(6) | FINE, mult(25), 0, maxcode(2))),
    ('ovr-xtal26', clock(xtal(26), OVERRIDE | BYPASS2)),
    ('pll', clock(xtal(21) | div(4), 0, mult(25), 0, maxcode(2))),
    ('pll-frac', clock(xtal(21) | div(4), 0, mult(25, 512), 0, maxcode(2))),
    ('fine4', clock(xtal(21), OVERRIDE | FINE | div2(2), mult(25), 0, maxcode(2))),
    ('fine4-50', clock(xtal(21), OVERRIDE | FINE | div2(2), mult(25), 0, maxcode(3))),
    ('fine5', clock(xtal(21), OVERRIDE | FINE | div2(2) | DIV2LOW, mult(25), 0, maxcode(2))),
    ('ovr-div4', clock(xtal(21), OVERRIDE | div2(4) | DIV2LOW, mult(25))),
    ('ovr-bypass-usediv', clock(xtal(21) | USEDIV, OVERRIDE | BYPASS2 | FINE | div2(1) | DIV2LOW)),
    ('ovr-bypass-nodiv', clock(xtal(21), OVERRIDE | BYPASS2 | FINE | div2(1) | DIV2LOW)),
    ('ovr-pll-rcc-bypass', clock(xtal(21) | BYPASS, OVERRIDE | div2(4), mult(25))),
    ('ovr-bypass-rcc-pll', clock(xtal(21), OVERRIDE | BYPASS2)),
    ('bypass-limit', clock(xtal(26) | BYPASS, 0, 0, 0, maxcode(9))),
    ('pll-nolimit', clock(xtal(21), 0, mult(25), 0, 0)),
    ('pll-div1-7', clock(xtal(21) | div(1), 0, mult(25), 0, maxcode(7))),
    ('pll-div1-9', clock(xtal(21) | div(1), 0, mult(25), 0, maxcode(9))),
    ('pll-div1-4', clock(xtal(21) | div(1), 0, mult(25), 0, maxcode(4))),
    ('prediv-trunc', clock(xtal(4) | div(3), 0, mult(112))),
    ('prediv-both', clock(xtal(26) | div(4), 0, mult(80), prediv(4, 1))),
    ('pll-piosc', clock(src(1) | div(4), 0, mult(25))),
    ('xtal27', clock(xtal(27) | BYPASS)), ('xtal31-pll', clock(xtal(31), 0, mult(25), 0, maxcode(2))),
    ('wrap', clock(xtal(26), 0, mult(1023, 1023), 0)),
    ('all-ones', clock(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)),
    ('ovr-all-ones', clock(0xFFFFFFFF, 0xBFFFFFCF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)),
]
write('clock_host', clocks)
write('clock_board', clocks)

edge_lists = [
    ('simple', b'250ms\n500ms\n750ms\n'),
    ('units', b'# a comment\n\n  1.25 s\n1250.000001ms # after\n1300000us\n1300000062.5ns\n1300000062502ps\n'),
    ('micro', '20\u00b5s\n40 \u00b5s\r\n'.encode()),
    ('one', b'1ms'), ('crlf', b'1ms\r\n2ms\r\n'),
    ('back', b'2ms\n1ms\n'), ('equal', b'2ms\n2ms\n'), ('1ps', b'10ps\n11ps\n'), ('nounit', b'12\n'),
    ('neg', b'-1ms\n'), ('huge', b'9223372036854775807ps\n'), ('toohuge', b'9223372036854775808ps\n'),
    ('bigs', b'9300000s\n'), ('fine', b'0.0000000000001s\n'), ('empty', b''), ('comments', b'# nothing\n\n#\n'),
    ('unit-only', b'ms\n'), ('longline', b'1' * 4100 + b'ms\n'), ('dots', b'1..2ms\n'), ('exp', b'1e3ms\n'), ('tab', b'\t3 ms\t\n'),
]
write('edge_list', edge_lists)

ANALYSER = (b'$date Mon Dec 22 14:30:00 2025 $end\n$version probe 0.5 $end\n$comment\n  2 channels $end\n'
            b'$timescale 1 us $end\n$scope module analyser $end\n$var wire 1 ! D0 $end\n$var wire 1 " D1 $end\n'
            b'$upscope $end\n$enddefinitions $end\n#0 0! 1"\n#10 1!\n#15 0"\n#25 0! 1"\n#40 1!\n#41\n')
SIMULATOR = (b'$comment generated $end\n$timescale\n   100ps\n$end\n$scope module top $end\n'
             b'$var wire 1 #a clk $end\n$scope module probe $end\n$var reg 1 % edge $end\n'
             b'$var wire 8 ^ bus [7:0] $end\n$var real 64 r1 level $end\n$var wire 1 q data [0] $end\n'
             b'$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\nx#a\nb1 %\nb00000000 ^\n'
             b'r0.5 r1\n0q\n$end\n#625\n1#a\nb0 %\n#1250\n1#a\nb10100101 ^\n#1875\n0#a\n1#a\nz%\n#2500\n'
             b'X#a\n$comment a note $end\nB1 %\n#3125 Z#a r1.25 r1 1q\n')
MINI = b'$timescale 1ns $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n'
vcds = [
    ('analyser', b'D0\n' + ANALYSER), ('analyser-d1', b'analyser.D1\n' + ANALYSER),
    ('sim-clk', b'clk\n' + SIMULATOR), ('sim-edge', b'top.probe.edge\n' + SIMULATOR),
    ('sim-bus', b'bus\n' + SIMULATOR), ('sim-bitselect', b'data[0]\n' + SIMULATOR),
    ('mini', b'D0\n' + MINI + b'#1 1!\n#2 0!\n#3 1!\n'),
    ('leading', b'D0\n' + MINI + b'1!\n#5 0!\n#7 1!\n'),
    ('fs', b'D0\n$timescale 1 fs $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#0 0!\n#1 1!\n#2 0!\n'),
    ('back', b'D0\n' + MINI + b'#5 1!\n#4 0!\n'), ('noid', b'D0\n' + MINI + b'#1 1\n'),
    ('unknown-id', b'D0\n' + MINI + b'#1 1?\n'), ('bad-ts', b'D0\n$timescale 3 ns $end\n$enddefinitions $end\n'),
    ('no-ts', b'D0\n$var wire 1 ! D0 $end\n$enddefinitions $end\n'), ('truncated', b'D0\n$timescale 1ns $end\n$var wire 1'),
    ('nosignal', b'Q9\n' + MINI), ('wide', b'bus\n$timescale 1ns $end\n$var wire 4 ! bus $end\n$enddefinitions $end\n'),
    ('ambiguous', b'D0\n$timescale 1ns $end\n$scope module a $end\n$var wire 1 ! D0 $end\n$upscope $end\n'
                  b'$scope module b $end\n$var wire 1 " D0 $end\n$upscope $end\n$enddefinitions $end\n'),
    ('dump-open', b'D0\n' + MINI + b'$dumpvars 1!\n#3 0!\n'), ('huge-time', b'D0\n' + MINI + b'#9223372036854775807 1!\n'),
    ('s-timescale', b'D0\n$timescale 100 s $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#92233720 1!\n#92233721 0!\n'),
    ('real-for-bit', b'D0\n' + MINI + b'#1 r1.0 !\n'), ('no-var-end', b'D0\n$timescale 1ns $end\n$var wire 1 ! D0\n$enddefinitions $end\n#1 1!\n'),
    ('upscope', b'D0\n$upscope $end\n'), ('no-name', MINI + b'#1 1!\n'),
    ('long-comment', b'D0\n$comment ' + b'c' * 4200 + b' $end\n' + MINI[:-1] + b'\n#1 1!\n'),
    ('long-name', b'D0\n$timescale 1ns $end\n$var wire 1 ! ' + b'n' * 4200 + b' $end\n$enddefinitions $end\n'),
    ('deep', b'D0\n$timescale 1ns $end\n' + b'$scope module m $end\n' * 257 + b'$var wire 1 ! D0 $end\n'),
]
write('vcd', vcds)
