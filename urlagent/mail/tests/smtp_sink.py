#!/usr/bin/env python3
"""A scripted SMTP sink for the mail tests, on asyncio (not the deprecated smtpd).

usage: smtp_sink.py <scenario> <folder>

Prints the port it listens on (loopback, port 0) and serves until its standard input
closes. Every transaction that reaches the end of its data is recorded as <n>.env (the
MAIL FROM and the RCPT TO addresses, one per line) and <n>.eml (the data with the
dot-stuffing undone), n counting from 1, and <n>.done is written last.

Scenarios:
  ok      a plain server
  split   the greeting "220-" line and the last line come in two writes, cut mid-line
  greet421  the greeting is 421 and the connection closes
  no221   after the data's 250 the connection closes without waiting for QUIT
  long    the greeting is one line of 1500 characters; MAIL FROM gets a 552 of 1500
Recipients with "bad" in them get 550, with "fwd" 251.
"""
import asyncio
import os
import sys

scenario, folder = sys.argv[1], sys.argv[2]
count = 0


async def serve(reader, writer):
    global count

    async def say(text):
        writer.write(text.encode())
        await writer.drain()

    if scenario == "greet421":
        await say("421 sink.test Service not available, closing channel\r\n")
        writer.close()
        return
    if scenario == "split":
        await say("220-sink.test greets yo")
        await asyncio.sleep(0.2)
        await say("u\r\n220 ready\r\n")
    elif scenario == "long":
        await say("220 " + "g" * 1496 + "\r\n")
    else:
        await say("220 sink.test ready\r\n")
    sender, rcpts = None, []
    while True:
        line = await reader.readline()
        if not line:
            break
        cmd = line.decode("latin-1").rstrip("\r\n")
        up = cmd.upper()
        if up.startswith("HELO "):
            await say("250 sink.test\r\n")
        elif up.startswith("MAIL FROM:"):
            if scenario == "long":
                await say("552 " + "y" * 1496 + "\r\n")
                continue
            sender, rcpts = cmd[10:], []
            await say("250 OK\r\n")
        elif up.startswith("RCPT TO:"):
            addr = cmd[8:]
            if "bad" in addr:
                await say("550 No such user here\r\n")
            elif "fwd" in addr:
                rcpts.append(addr)
                await say("251 User not local; will forward\r\n")
            else:
                rcpts.append(addr)
                await say("250 OK\r\n")
        elif up == "DATA":
            await say("354 Start mail input; end with <CRLF>.<CRLF>\r\n")
            data = bytearray()
            while True:
                dl = await reader.readline()
                if not dl:
                    writer.close()
                    return
                if dl == b".\r\n":
                    break
                if dl.startswith(b"."):
                    dl = dl[1:]
                data += dl
            count += 1
            base = os.path.join(folder, str(count))
            with open(base + ".env", "w") as f:
                f.write("\n".join([sender] + rcpts) + "\n")
            with open(base + ".eml", "wb") as f:
                f.write(bytes(data))
            open(base + ".done", "w").close()
            await say("250 OK\r\n")
            if scenario == "no221":
                writer.close()
                return
        elif up == "QUIT":
            await say("221 sink.test closing\r\n")
            writer.close()
            return
        else:
            await say("500 unknown command\r\n")
    writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()

    def on_input():
        if not os.read(0, 4096) and not stop.done():
            stop.set_result(None)

    loop.add_reader(0, on_input)
    await stop
    server.close()


asyncio.run(main())
