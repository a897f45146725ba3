"""A session bus that never lets its clients finish the login, for the
hostile-bus tests. It prints the address to give the program on its first
line ("address <D-Bus address>"), then serves until killed.

    hostilebus.py silent DIR     a unix socket in DIR whose connections are
                                 accepted and read, and never answered
    hostilebus.py garbage DIR    the same, but the first line a client
                                 sends is answered with bytes that are no
                                 part of the protocol
    hostilebus.py noaccept       a TCP port on 127.0.0.1 that is listening
                                 but never accepts: its queue is filled at
                                 once, so a new connection is never even
                                 established
    hostilebus.py closed         a TCP port on 127.0.0.1 that is bound
                                 (so nobody else takes it) but not listening:
                                 connections are refused
    hostilebus.py stale DIR      a unix socket in DIR that is bound but not
                                 listening, as a dead daemon's socket is:
                                 connections are refused at once
    hostilebus.py late DIR PATH  a unix socket in DIR that accepts and holds
                                 its connections, unanswered, until SIGUSR1;
                                 from then on it joins each, old and new, to
                                 the real bus at the socket PATH: a bus that
                                 lets its clients in late
"""

import os
import signal
import socket
import sys
import threading


def serve(listener, answer):
    def client(conn):
        try:
            # The client's NUL byte and its first AUTH line.
            data = b""
            while b"\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            if answer:
                conn.sendall(answer)
            while conn.recv(4096):
                pass
        except OSError:
            pass

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve_late(listener, upstream, opened):
    def client(conn):
        opened.wait()
        up = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        up.connect(upstream)
        threading.Thread(target=pump, args=(up, conn), daemon=True).start()
        pump(conn, up)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def main():
    mode = sys.argv[1]
    if mode in ("silent", "garbage"):
        path = os.path.join(sys.argv[2], "bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        print(f"address unix:path={path}", flush=True)
        # Something else speaking on the socket: lines enough for the client
        # to judge, none of them the login's "OK".
        garbage = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\x7f\xff\x00\r\n\r\n"
        serve(listener, garbage if mode == "garbage" else None)
    elif mode == "stale":
        path = os.path.join(sys.argv[2], "bus")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        print(f"address unix:path={path}", flush=True)
        threading.Event().wait()
    elif mode == "late":
        path = os.path.join(sys.argv[2], "bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        # Set before the address is out: a test may signal at once.
        opened = threading.Event()
        signal.signal(signal.SIGUSR1, lambda *_: opened.set())
        print(f"address unix:path={path}", flush=True)
        serve_late(listener, sys.argv[3], opened)
    elif mode == "noaccept":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        # Fill the queue: with it full the kernel drops every new SYN, and
        # a client's connect never completes.
        fillers = []
        for _ in range(4):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(s)
        print(f"address tcp:host=127.0.0.1,port={port}", flush=True)
        threading.Event().wait()
    elif mode == "closed":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        print(f"address tcp:host=127.0.0.1,port={port}", flush=True)
        threading.Event().wait()
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
