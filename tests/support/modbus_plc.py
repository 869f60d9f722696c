#!/usr/bin/python3
"""A line's PLC for the tests of the PLC link: a Modbus TCP server on 127.0.0.1 that records every write.

    /usr/bin/python3 modbus_plc.py --record FILE [--port N] [--registers N] [--coils N] [--hold ADDR=VALUE ...]

Runs with Debian's python3-pymodbus (3.0), whose packages the python3 first on PATH may not see. Addresses
are those on the wire (zero_mode). Every write of a coil (function 5) or of registers (function 16) is
appended to FILE as one line, "<CLOCK_MONOTONIC seconds> <function> <address> <value> ...", flushed at once, so
that a test reads order, values and pulse lengths on the clock its own steady_clock reads. --registers sets the
size of the holding-register block (a write past it is answered with an illegal-address exception); --hold
gives registers their first value. Once it listens it prints "ready <port>" on stdout.

Stop it by killing it: pymodbus's own stop sleeps for ten seconds.
"""
import argparse
import asyncio
import logging
import sys
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer

WRITES = {5: "coil", 15: "coil", 6: "register", 16: "register"}


class RecordingContext(ModbusSlaveContext):
    """The slave context that appends each accepted write to the record file."""

    def __init__(self, record, **kwargs):
        super().__init__(**kwargs)
        self.record = record

    def setValues(self, fc_as_hex, address, values):  # noqa: N802 (pymodbus's name)
        super().setValues(fc_as_hex, address, values)
        if fc_as_hex in WRITES:
            values = values if isinstance(values, list) else [values]
            line = " ".join([f"{time.monotonic():.6f}", str(fc_as_hex), str(address)] + [str(int(v)) for v in values])
            self.record.write(line + "\n")
            self.record.flush()


async def serve(args):
    holding = [0] * args.registers
    for item in args.hold:
        address, value = (int(part) for part in item.split("="))
        holding[address] = value
    record = open(args.record, "a", encoding="ascii")
    context = RecordingContext(
        record,
        zero_mode=True,
        co=ModbusSequentialDataBlock(0, [0] * args.coils),
        di=ModbusSequentialDataBlock(0, [0] * 16),
        ir=ModbusSequentialDataBlock(0, [0] * 16),
        hr=ModbusSequentialDataBlock(0, holding),
    )
    server = ModbusTcpServer(ModbusServerContext(slaves=context, single=True),
                             address=("127.0.0.1", args.port), allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"ready {port}", flush=True)
    await task


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--registers", type=int, default=1000)
    parser.add_argument("--coils", type=int, default=100)
    parser.add_argument("--hold", action="append", default=[])
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
