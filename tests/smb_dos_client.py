#!/usr/bin/python3
"""What an EzyCom node on a DOS client does to the fast index over an SMB share.

A minimal SMB1 client (dialect NT LM 0.12, plain Python 3, no library): an
anonymous session, the share, then the file opened as a DOS program opens it
(OpenAndX with a DOS open mode, read-write deny-none by default), an
exclusive record lock on one existing record, that record read and written
back, the lock released; then a record added at the end under a lock of its
own, as a node adds a message. Every request prints one line, "<step>
0x<NT status>", and the program goes on past a refused lock or write so that
every status shows. It exits 0 when every status was 0 (success), 1 when one
was not, 2 when the server could not be talked to at all.
"""

import argparse
import socket
import struct
import sys

SMB_NEGOTIATE = 0x72
SMB_SESSION_SETUP_ANDX = 0x73
SMB_TREE_CONNECT_ANDX = 0x75
SMB_OPEN_ANDX = 0x2D
SMB_LOCKING_ANDX = 0x24
SMB_READ_ANDX = 0x2E
SMB_WRITE_ANDX = 0x2F
SMB_CLOSE = 0x04
NO_ANDX = 0xFF

FLAGS_CASELESS_CANONICAL = 0x18
FLAGS2_LONG_NAMES_NT_STATUS = 0x4001  # no Unicode, no extended security
CAP_NT_STATUS = 0x40

OPEN_EXISTING_FAIL_MISSING = 0x0001
LOCK_EXCLUSIVE = 0x00
HEADER_SIZE = 32


class Failed(Exception):
    pass


class Connection:
    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.uid = 0
        self.tid = 0
        self.pid = 0x4711
        self.mid = 0
        self.statuses = []

    def request(self, step, command, words, data=b"", required=False):
        """Sends one request and returns (status, words, bytes, whole message)."""
        self.mid += 1
        header = struct.pack("<4sBIBHH8sHHHHH", b"\xffSMB", command, 0, FLAGS_CASELESS_CANONICAL,
                             FLAGS2_LONG_NAMES_NT_STATUS, 0, b"\0" * 8, 0, self.tid, self.pid, self.uid, self.mid)
        assert len(words) % 2 == 0
        message = header + bytes([len(words) // 2]) + words + struct.pack("<H", len(data)) + data
        self.sock.sendall(struct.pack(">I", len(message)) + message)
        reply = self.receive()
        status = struct.unpack_from("<I", reply, 5)[0]
        print("%s 0x%08X" % (step, status), flush=True)
        self.statuses.append(status)
        if status != 0 and required:
            raise Failed("%s refused: 0x%08X" % (step, status))
        self.tid = struct.unpack_from("<H", reply, 24)[0] or self.tid
        self.uid = struct.unpack_from("<H", reply, 28)[0] or self.uid
        word_count = reply[HEADER_SIZE]
        words_end = HEADER_SIZE + 1 + 2 * word_count
        reply_words = reply[HEADER_SIZE + 1:words_end]
        (byte_count,) = struct.unpack_from("<H", reply, words_end) if len(reply) >= words_end + 2 else (0,)
        reply_bytes = reply[words_end + 2:words_end + 2 + byte_count]
        return status, reply_words, reply_bytes, reply

    def receive(self):
        while True:
            nbt = self.exactly(4)
            length = struct.unpack(">I", nbt)[0] & 0x1FFFF
            message = self.exactly(length)
            if nbt[0] != 0:  # a session keep-alive
                continue
            if message[:4] != b"\xffSMB" or len(message) < HEADER_SIZE + 1:
                raise Failed("the server's answer is no SMB1 message")
            if struct.unpack_from("<H", message, 30)[0] != self.mid:
                continue  # not the answer to this request (an oplock break: none is asked for)
            return message

    def exactly(self, n):
        chunks = b""
        while len(chunks) < n:
            chunk = self.sock.recv(n - len(chunks))
            if not chunk:
                raise Failed("the server closed the connection")
            chunks += chunk
        return chunks

    def lock(self, step, fid, offset, length, unlock=False):
        """An exclusive lock that fails at once when refused (timeout 0); True when granted."""
        words = struct.pack("<BBHHBBIHH", NO_ANDX, 0, 0, fid, LOCK_EXCLUSIVE, 0, 0, 1 if unlock else 0,
                            0 if unlock else 1)
        return self.request(step, SMB_LOCKING_ANDX, words, struct.pack("<HII", self.pid, offset, length))[0] == 0

    def unlock(self, step, fid, offset, length, locked):
        if locked:
            self.lock(step, fid, offset, length, unlock=True)
        else:
            print("%s not sent" % step, flush=True)  # a node unlocks only what it got

    def read(self, step, fid, offset, length):
        words = struct.pack("<BBHHIHHIHI", NO_ANDX, 0, 0, fid, offset, length, length, 0, 0, 0)
        status, reply_words, _, reply = self.request(step, SMB_READ_ANDX, words)
        if status != 0:
            return b""
        data_length, data_offset = struct.unpack_from("<HH", reply_words, 10)
        return reply[data_offset:data_offset + data_length]

    def write(self, step, fid, offset, data):
        # The data after one pad byte, at offset 64 of the message.
        data_offset = HEADER_SIZE + 1 + 28 + 2 + 1
        words = struct.pack("<BBHHIIHHHHHI", NO_ANDX, 0, 0, fid, offset, 0, 0, 0, 0, len(data), data_offset, 0)
        status, reply_words, _, _ = self.request(step, SMB_WRITE_ANDX, words, b"\0" + data)
        if status == 0 and struct.unpack_from("<H", reply_words, 4)[0] != len(data):
            print("%s wrote %d of %d bytes" % (step, struct.unpack_from("<H", reply_words, 4)[0], len(data)))
            self.statuses.append(-1)


def oem(text):
    return text.encode("ascii") + b"\0"


def run(args):
    c = Connection(args.host, args.port, args.timeout)
    status, words, _, _ = c.request("negotiate", SMB_NEGOTIATE, b"", b"\x02" + oem("NT LM 0.12"), required=True)
    if struct.unpack_from("<H", words, 0)[0] != 0:
        raise Failed("the server did not choose NT LM 0.12")
    session_key = struct.unpack_from("<I", words, 15)[0]

    # Anonymous: no account, no passwords; the share lets guests in.
    words = struct.pack("<BBHHHHIHHII", NO_ANDX, 0, 0, 0xFFFF, 1, 0, session_key, 0, 0, 0, CAP_NT_STATUS)
    c.request("session_setup", SMB_SESSION_SETUP_ANDX, words, oem("") + oem("") + oem("Unix") + oem("Python"),
              required=True)

    words = struct.pack("<BBHHH", NO_ANDX, 0, 0, 0, 1)
    path = "\\\\%s\\%s" % (args.host, args.share.upper())
    c.request("tree_connect", SMB_TREE_CONNECT_ANDX, words, b"\0" + oem(path) + oem("?????"), required=True)

    # OpenAndX: the DOS open mode as the node's program gave it to DOS.
    words = struct.pack("<BBHHHHHIHIII", NO_ANDX, 0, 0, 0, args.open_mode, 0x0006, 0, 0, OPEN_EXISTING_FAIL_MISSING,
                        0, 0, 0)
    _, words, _, _ = c.request("open", SMB_OPEN_ANDX, words, oem("\\" + args.file), required=True)
    fid = struct.unpack_from("<H", words, 4)[0]
    size = struct.unpack_from("<I", words, 12)[0]

    # A record rewritten in place under its lock.
    offset = args.record * args.record_size
    if offset + args.record_size > size:
        raise Failed("the file has no record %d (%d bytes)" % (args.record, size))
    locked = c.lock("lock_record", fid, offset, args.record_size)
    record = c.read("read_record", fid, offset, args.record_size)
    if len(record) != args.record_size:
        print("read_record gave %d bytes" % len(record))
        c.statuses.append(-1)
        record = b"\0" * args.record_size
    c.write("write_record", fid, offset, record)
    c.unlock("unlock_record", fid, offset, args.record_size, locked)

    # A record added at the end under a lock, as a node adds a message.
    if args.append:
        data = bytes.fromhex(args.append)
        locked = c.lock("lock_append", fid, size, len(data))
        c.write("write_append", fid, size, data)
        c.unlock("unlock_append", fid, size, len(data), locked)

    c.request("close", SMB_CLOSE, struct.pack("<HI", fid, 0xFFFFFFFF))
    return all(s == 0 for s in c.statuses)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--share", required=True)
    p.add_argument("--file", required=True, help="the file's name in the share's top directory")
    p.add_argument("--open-mode", type=lambda s: int(s, 0), default=0x42, help="DOS open mode (0x42: read-write, deny none)")
    p.add_argument("--record", type=int, default=0, help="the record to lock and rewrite, from 0")
    p.add_argument("--record-size", type=int, default=8)
    p.add_argument("--append", default="", help="a record to add at the end, in hex")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds to wait for each answer")
    args = p.parse_args()
    try:
        ok = run(args)
    except (OSError, Failed, struct.error) as e:
        print("failed: %s" % e, flush=True)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
