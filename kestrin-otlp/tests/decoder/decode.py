#!/usr/bin/env python3
"""Decodes an OTLP/HTTP trace export body with Google's protobuf library.

usage: decode.py protobuf|json < body > normalized.json

A protobuf body is parsed as ExportTraceServiceRequest; a JSON body is
checked against the OTLP JSON rules (hex ids, lowerCamelCase names, no
unknown fields) and parsed into the same message. Either way the message
is printed as protobuf JSON with ids in hex, enums and 64-bit integers as
numbers, and default values included, so that the two can be compared.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory

HERE = os.path.dirname(os.path.abspath(__file__))
ID_FIELDS = ("traceId", "spanId", "parentSpanId")


# The protocol's own definitions when KESTRIN_OTLP_PROTOS names the folder
# that holds them (scripts/otlp-protos.sh fetches them); otherwise the
# messages we emit, as written down in otlp_trace.proto beside this file.
OFFICIAL = "opentelemetry/proto/collector/trace/v1/trace_service.proto"


def definitions():
    protos = os.environ.get("KESTRIN_OTLP_PROTOS")
    if protos:
        if not os.path.isfile(os.path.join(protos, OFFICIAL)):
            sys.exit(f"KESTRIN_OTLP_PROTOS={protos} holds no {OFFICIAL}")
        return protos, OFFICIAL
    return HERE, "otlp_trace.proto"


def request_class():
    proto_path, proto = definitions()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "otlp.pb")
        subprocess.run(
            ["protoc", f"--proto_path={proto_path}", "--include_imports",
             f"--descriptor_set_out={out}", proto],
            check=True,
        )
        with open(out, "rb") as f:
            files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    desc = pool.FindMessageTypeByName("opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest")
    return message_factory.MessageFactory(pool).GetPrototype(desc)


def convert_ids(node, convert):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ID_FIELDS and isinstance(value, str):
                node[key] = convert(value)
            else:
                convert_ids(value, convert)
    elif isinstance(node, list):
        for item in node:
            convert_ids(item, convert)


def hex_to_b64(text):
    if len(text) not in (16, 32) or text != text.lower():
        raise ValueError(f"id {text!r} is not lowercase hex of 8 or 16 bytes")
    return base64.b64encode(bytes.fromhex(text)).decode()


def main():
    kind = sys.argv[1]
    body = sys.stdin.buffer.read()
    message = request_class()()
    if kind == "protobuf":
        message.ParseFromString(body)
        if message.SerializeToString() != body:
            # Our encoder writes fields in number order and leaves out
            # defaults, as protobuf does: anything else (unknown fields,
            # a field twice, explicit defaults) differs on re-encoding.
            sys.exit("the body is not in protobuf's canonical encoding")
    elif kind == "json":
        tree = json.loads(body)
        convert_ids(tree, hex_to_b64)
        json_format.ParseDict(tree, message, ignore_unknown_fields=False)
    else:
        sys.exit(f"unknown body kind {kind}")
    tree = json_format.MessageToDict(
        message, including_default_value_fields=True, use_integers_for_enums=True
    )
    convert_ids(tree, lambda b64: base64.b64decode(b64).hex())
    json.dump(tree, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
