#!/usr/bin/python3
"""The kind of bridge users run today, for qv64k-serve's CPU figure: one
thread per line, pymodbus reads CH1..CH16 of each station every period and
paho publishes each reading as JSON (QoS 1).
  poller_pymodbus_paho.py BROKER_PORT PERIOD_S STATIONS PORT [PORT ...]"""
import json
import sys
import threading
import time

import paho.mqtt.client as mqtt
from pymodbus.client import ModbusSerialClient


def line(name, port, stations, period, pub):
    client = ModbusSerialClient(port=port, baudrate=9600, timeout=0.2)
    client.connect()
    next_at = time.monotonic()
    seq = 0
    while True:
        for st in range(1, stations + 1):
            rr = client.read_holding_registers(0x28, 16, slave=st)
            seq += 1
            ok = not rr.isError()
            values = [(v - 65536 if v > 32767 else v) / 10 for v in rr.registers] if ok else None
            pub.publish(f"py/{name}/{st}/state",
                        json.dumps({"time": time.time(), "seq": seq, "status": "ok" if ok else "no answer",
                                    "values": values}), qos=1)
        next_at += period
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    broker, period, stations = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    pub = mqtt.Client(client_id="py-bridge")
    pub.connect("127.0.0.1", broker)
    pub.loop_start()
    threads = [threading.Thread(target=line, args=(f"line{i + 1}", p, stations, period, pub), daemon=True)
               for i, p in enumerate(sys.argv[4:])]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
