#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/.

Run again after changing a target's input layout; the seeds are committed.
"""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def frame(message_id, body, length=None):
    if length is None:
        length = len(body)
    return struct.pack("<ii", message_id, length) + body


def server_stream(*pieces):
    """One zlib stream, sync-flushed after every piece, as the server sends it."""
    deflater = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, 15, 8)
    out = b""
    for piece in pieces:
        out += deflater.compress(piece) + deflater.flush(zlib.Z_SYNC_FLUSH)
    return out


def main():
    rng = random.Random(9339)

    # Chunk-size header (count, then sizes - 1), then the raw stream.
    replies = [frame(1, b"SESSION ID\r\n42\r\n"), frame(8, b"CORVANE-main\r\nw_id=1&symbol=ABC\r\n"),
               frame(8, b""), frame(7, b"pong"), frame(0, b"ignored"), frame(-3, b"x"), frame(99, b"y")]
    write("fuzz_conversation_raw", "frames_one_chunk", b"\x00" + server_stream(*replies))
    write("fuzz_conversation_raw", "frames_small_chunks", b"\x03\x00\x06\x1f" + server_stream(*replies))
    write("fuzz_conversation_raw", "frames_split_pieces",
          b"\x01\x0f" + server_stream(replies[0][:5], replies[0][5:] + replies[1], b"".join(replies[2:])))
    write("fuzz_conversation_raw", "negative_length", b"\x00" + server_stream(frame(6, b"ok"), frame(5, b"", -1)))
    write("fuzz_conversation_raw", "huge_length", b"\x00" + server_stream(frame(5, b"", 0x7FFFFFF0)))
    write("fuzz_conversation_raw", "corrupt_stream", b"\x00" + server_stream(frame(1, b"a"))[:6] + b"\xff\xfe\xfd")
    write("fuzz_conversation_raw", "data_after_end",
          b"\x00" + zlib.compress(frame(1, b"done")) + server_stream(frame(8, b"late")))
    write("fuzz_conversation_raw", "preset_dictionary", b"\x00\x78\xbb\x00\x00\x00\x01\x03\x00")

    # The structured targets read their input through FuzzedDataProvider:
    # any bytes are a valid program, so random seeds of a few sizes do.
    for target in ("fuzz_conversation_frames", "fuzz_alert_windows", "fuzz_hash_table"):
        for size in (16, 64, 256, 1024):
            write(target, "random_%d" % size, bytes(rng.randrange(256) for _ in range(size)))

    for name, data in (("empty", b""), ("abc", b"abc"), ("a", b"a"), ("ab", b"ab"), ("abcd", b"abcd"),
                       ("zero", b"\x00"), ("ones", b"\xff\xff\xff"),
                       ("random", bytes(rng.randrange(256) for _ in range(100)))):
        write("fuzz_p64", name, data)

    write("fuzz_settings_file", "layout",
          b"; Corvane Trading Alerts settings.\n\n[Main]\n\"Username\"=\"trader\"\n\n"
          b"[Window1]\n\"Left\"=dword:00000064\n\"Top\"=dword:ffffffff\n\"Visible\"=\"1\"\n")
    write("fuzz_settings_file", "escapes",
          b"[Odd]\n\"quote\\\"name\"=\"back\\\\slash\\x0d\\x0a\"\n\"empty\"=\"\"\n\"n\"=dword:7fffffff\r\n")
    write("fuzz_settings_file", "sections",
          b"[a/b]\n\"c/d\"=\"e\"\n[a]b]\n\"x\"=\"\\x00\"\n[\xc3\xa9t\xc3\xa9]\n\"\xff\"=\"\xfe\"\n")
    write("fuzz_settings_file", "rejected", b"\"no section\"=\"x\"\n")
    # Found by fuzzing: a section starting with "/" was accepted but written back as "[]".
    write("fuzz_settings_file", "regression_section_leading_slash", b"[/ab]/b]\n\"c\"=\"\"\n")

    # The settings file at its size limit: the seed is repeated to 1 MiB.
    write("fuzz_settings_file_limit", "layout_lines",
          b"[Window1]\n\"Left\"=dword:00000064\n\"Caption\"=\"Quickstrike Down\"\n")
    write("fuzz_settings_file_limit", "long_value", b"[Main]\n\"Username\"=\"" + b"t" * 3000 + b"\"\n")
    write("fuzz_settings_file_limit", "escapes", b"[a]\n\"x\"=\"\\x01\\x02\\\"\\\\\"\n")

    # The tunnel's downstream: mode, filler blocks, piece sizes, then the body.
    body = b"corvane-demo-server tunnel\r\nhttp://127.0.0.1:8080/post/token\r\n" + server_stream(*replies)
    write("fuzz_tunnel_downstream", "whole", b"\x00\x00" + body)
    write("fuzz_tunnel_downstream", "small_pieces", b"\x03\x00\x00\x06\x1f" + body)
    write("fuzz_tunnel_downstream", "free_when_connected", b"\x20\x00" + body)
    write("fuzz_tunnel_downstream", "close_on_data", b"\x51\x00\x10" + body)
    write("fuzz_tunnel_downstream", "near_the_limit", b"\x09\x7f\xff" + b"\r\nurl\r\nrest")
    write("fuzz_tunnel_downstream", "bare_newlines", b"\x00\x00line\nurl\n\r\nx\r\n")

    # A hostile HTTP client of the tunnel end: piece sizes, then requests.
    get = b"GET /tunnel HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"
    post = (b"POST /post/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 21\r\n\r\nsequence=0&body=abcde")
    write("fuzz_demo_http_request", "get", b"\x00" + get)
    write("fuzz_demo_http_request", "pipelined", b"\x02\x04\x30" + post + post.replace(b"=0&", b"=1&"))
    write("fuzz_demo_http_request", "absolute_form",
          b"\x00POST http://127.0.0.1:8080/post/t?q=1 HTTP/1.0\r\nConnection: keep-alive\r\n"
          b"Content-Length: 3\r\nExpect: 100-continue\r\n\r\nabc")
    write("fuzz_demo_http_request", "bad", b"\x01\x07\r\n\nGET  / HTTP/2.0\r\n\r\nX: \x01\r\n\r\n")
    write("fuzz_demo_http_request", "chunked",
          b"\x00POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n")

    # A hostile client of the demo server: mode (bit 3 preamble, bit 4
    # deflate), piece sizes, then the messages.
    def message(*pairs):
        out = b""
        for name, value in pairs:
            out += struct.pack("<i", len(name)) + name + struct.pack("<i", len(value)) + value
        return out + struct.pack("<i", 0)
    session = (message((b"message_id", b"1"), (b"command", b"login"), (b"username", b"u"), (b"password", b"p"))
               + message((b"message_id", b"8"), (b"command", b"listen_for_alerts"))
               + message((b"command", b"add_alert_category"), (b"category", b"CORVANE-main"))
               + message((b"message_id", b"7"), (b"command", b"ping")))
    write("fuzz_demo_client_session", "login_listen_ping", b"\x18" + session)
    write("fuzz_demo_client_session", "login_in_pieces", b"\x1a\x03\x40" + session)
    write("fuzz_demo_client_session", "huge_length", b"\x18" + struct.pack("<i", 0x7FFFFFFF))
    write("fuzz_demo_client_session", "bad_ids", b"\x18" + message((b"message_id", b"-4"), (b"command", b"ping"))
          + message((b"message_id", b"99999999999"),) + message())
    write("fuzz_demo_client_session", "raw_preamble",
          b"\x00command=set_output&mode=zlib\ncommand=set_input&mode=zlib\r\n" + zlib.compress(session))
    write("fuzz_demo_client_session", "garbage", b"\x00" + b"x" * 300)


if __name__ == "__main__":
    main()
