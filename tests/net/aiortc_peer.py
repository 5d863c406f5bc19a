#!/usr/bin/python3
"""An independent WebRTC peer (aiortc) for interop tests, on loopback only.

Descriptions travel as one JSON line each ({"type": ..., "sdp": ...}) over
stdin/stdout; progress goes to stdout as lines too, so the test can follow.

  answer  read an offer, print the answer; echo every message back
          ("echo:" + text for text, the same bytes for binary)
  offer   make the channel "quelvar-p2p" and the offer, read the answer;
          send "hello" once open, then echo as above
"""
import asyncio
import json
import os
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# A namespace with only loopback has no other address, and aioice leaves
# 127.0.0.1 out of its host candidates.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def read_line():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


def hook(channel, closed):
    @channel.on("message")
    def on_message(message):
        if isinstance(message, str):
            say({"event": "text", "data": message})
            channel.send("echo:" + message)
        else:
            say({"event": "binary", "hex": message.hex()})
            channel.send(message)

    @channel.on("close")
    def on_close():
        say({"event": "close"})
        closed.set()


async def main(mode):
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    closed = asyncio.Event()

    if mode == "offer":
        channel = pc.createDataChannel("quelvar-p2p")
        hook(channel, closed)

        @channel.on("open")
        def on_open():
            say({"event": "open", "label": channel.label})
            channel.send("hello")

        await pc.setLocalDescription(await pc.createOffer())
        say({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp})
        answer = json.loads(await read_line())
        await pc.setRemoteDescription(RTCSessionDescription(answer["sdp"], answer["type"]))
    else:

        @pc.on("datachannel")
        def on_datachannel(channel):
            say({"event": "open", "label": channel.label})
            hook(channel, closed)

        offer = json.loads(await read_line())
        await pc.setRemoteDescription(RTCSessionDescription(offer["sdp"], offer["type"]))
        await pc.setLocalDescription(await pc.createAnswer())
        say({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp})

    # Until the channel closes or the test closes our stdin.
    eof = asyncio.ensure_future(read_line())
    done = asyncio.ensure_future(closed.wait())
    await asyncio.wait([eof, done], return_when=asyncio.FIRST_COMPLETED)
    await pc.close()
    say({"event": "end"})
    os._exit(0)  # the stdin reader thread may still be blocked


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "answer"))
