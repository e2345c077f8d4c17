#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into corpus/<target>/.

Each seed is a small real input of the kind the target parses (a DNC.ini,
control strings, translation lines, Mazatrol files and control messages,
web remote queries, NC lines with their option bytes), so that a short run
starts from inputs that already reach deep into the parser. The seeds are
committed; run this again only to change them.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('latin-1')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def read(path):
    with open(os.path.join(ROOT, path), 'rb') as f:
        return f.read()


# --- configuration: DNC.ini as shipped, and one with every kind of section
demo_ini = read('demo/data/DNC.ini')
full_ini = b"""[DUREravur]
MultiServer=1
Remote=1
IPPort=8082
RemoteToken=secret
AllowedFolders=/data/nc;/data/saved
Com1=/dev/ttyUSB0
Com2=socket://10.1.2.3:4001
Com3=rfc2217://10.1.2.3:4002
EditorFontSize=12
Address1=X
Color1=clRed
[Dirs]
Dir1=Programs,/data/nc
Dir2=Saved,/data/saved
[Mill 1]
CommPort=1
CommBaudRate=9600
CommParity=EVEN
CommDataBits=7
CommStopBits=2
CommHandshake=1
PunchType=2
EOB=2
AutoServe=1
SendCommand=(G*
ReceiveCommand=(S*
DefaultExt=.nc
DefaultDir=/data/nc/
DefaultSaveDir=/data/saved/
BeforeString=<18>%<10>
AfterString=%<20>
EndofReceiveString=M30
StartCommentChar=(
EndCommentChar=)
[Lathe 2]
CommPort=2
FileType=2
CommBaudRate=4800
; a comment line
Broken line without equals
[Empty]
"""
for target in ('fuzz_ini', 'fuzz_settings'):
    write(target, 'demo.ini', demo_ini)
    write(target, 'full.ini', full_ini)
    write(target, 'crlf.ini', full_ini.replace(b'\n', b'\r\n'))

# --- control strings: first byte picks the tape code and escape handling
for i, text in enumerate([b'<18>%<10><13>', b'%<20>', b'(PROGRAM <65> START)<0>',
                          b'<256><999><-1><>', b'PLAIN LEADER', b'<12<13>>']):
    for flag in (1, 0x82):
        write('fuzz_control_string', 'control%d_%x' % (i, flag), bytes([flag]) + text)

# --- translation files: the shipped EIA table and a few hand-written lines
write('fuzz_translation', 'eia.txt', read('data/translation/EIA-RS244.txt'))
write('fuzz_translation', 'small.txt', b"; comment\n37,11\n10,$80\n65 , $61 ; letter\n$41,$42\n")
write('fuzz_translation', 'bad.txt', b"300,1\n-1,2\nA,B\n,\n1,\n$ZZ,$10\n")

# --- expressions
for i, text in enumerate([b'1+2*3', b'-(4.5/2)^2', b'SIN[30]+COS(60)*2', b'1/0',
                          b'SQRT(-1)', b'ATAN(1,1)+ABS(-3)', b'((((1))))', b'2.5E3*#1']):
    write('fuzz_evaluate', 'expr%d' % i, text)

# --- NC words: address bytes, a value, a format, then one block of text
for i, (addr, line) in enumerate([
        (b'XX', b'N10 G01 X12.345 Y-6.7 F500. (ROUGH)'),
        (b'GG', b'G90G54G00X0Y0S1200M3'),
        (b'FF', b'N20 G02 X1. Y2. I.5 J-.5 F.01 ; arc'),
        (b'ZZ', b'(COMMENT ONLY) Z-1.0 (TWO)'),
        (b'SS', b'#100=1.5 X[#100*2] S+3000')]):
    data = bytearray(addr[:1]) + bytes([i % 2]) + (int(12.5 * 8)).to_bytes(2, 'little', signed=True) \
        + bytes([2 + i]) + line
    write('fuzz_ncword', 'block%d' % i, bytes(data))

# --- renumbering and subprograms: four option bytes, then a program
program = b"%\nO1000 (MAIN)\nN10 G90 G54\nN20 M98 P2000\n(LOOP 3)\nN30 G01 X1.\n(END LOOP)\nN40 M30\n%"
sub = b"%\nO2000\nN1 G91 X1.\nG65 P3000 L2\nM99\n%"
write('fuzz_renumber', 'main', bytes([140, 30, 0x0F, 0]) + program)
write('fuzz_renumber', 'comments', bytes([126, 21, 0x04, 3]) + b"; header\nN5 X1 ; note\nN5 X2\n(* block *)")
write('fuzz_renumber', 'sub', bytes([100, 25, 0x08, 1]) + sub)

# --- web remote: first byte is the machine state, then a query string
for i, (state, query) in enumerate([
        (0, b'command=status'),
        (1, b'command=send&machine=Mill%201&filename=O1000'),
        (2, b'command=receive&filename=PART7.nc'),
        (0, b'command=dir&folder=..'),
        (3, b'command=stop'),
        (0, b'command=reset&token=secret'),
        (1, b'command=machines'),
        (0, b'command=cd&folder=%2Ftmp&x=%zz&=&&')]):
    write('fuzz_remote', 'query%d' % i, bytes([state]) + query)

# --- Mazatrol: frames are STX data ETX checksum EOT
def frame(data):
    return b'\x02' + data + b'\x03' + ('%02X' % (sum(data) & 0xFF)).encode() + b'\x04'

def block(fill, head=b''):
    data = bytearray(fill * 128)
    data[:len(head)] = head
    return bytes(data)

first, second = block(b'1', b'100'), block(b'2', b'200')
norvex = frame(first) + frame(second)
t1_end = b'p8A10\x02\x00' + (b'p08' + frame(second))[5:]
norvex_t1 = b'p08' + frame(first) + b'p08' + frame(second) + t1_end
tape_mark = b'TAPE_MARK'.ljust(128, b'\x00')
camware = b'\x00' * 250 + tape_mark + first + block(b'0', b'32000') + tape_mark + second
write('fuzz_mazatrol_file', 'norvex', norvex)
write('fuzz_mazatrol_file', 'norvex_t1', norvex_t1)
write('fuzz_mazatrol_file', 'camware', camware)

# The control's side: first byte even = the server receives, odd = sends;
# second byte odd = a "Mazatrol T1" machine.
write('fuzz_mazatrol_messages', 'receive', bytes([0, 0]) + b'q08\x04' + norvex + b'p08\x04')
write('fuzz_mazatrol_messages', 'receive_t1', bytes([0, 1]) + b'q08\x04' + norvex_t1 + b'p08\x04')
write('fuzz_mazatrol_messages', 'send', bytes([1, 0]) + b'q08\x04p08\x04p08\x04p0A\x04p08\x04')
write('fuzz_mazatrol_messages', 'send_t1', bytes([1, 1]) + b'q08\x04p08\x04p08\x04p0A\x04p08\x04p08\x04')
