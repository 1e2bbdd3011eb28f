"""Throwaway certificate authorities and server certificates made with openssl for one run."""

import base64
import os
import subprocess
from dataclasses import dataclass

# Default names on the server certificates (the sandbox passes the build's own).
SERVER_NAMES = (
    "perlo.example",
    "*.perlo.example",
    "a.b.perlo.example",
    "destek.tasmiro.example",
    "acmeperlo.example",
    "evil.example",
)


@dataclass
class CertSet:
    ca_cert: str        # PEM of the trusted test CA
    server_cert: str    # chain file: server certificate signed by the test CA
    server_key: str
    untrusted_ca_cert: str
    bad_cert: str       # same names, signed by a CA nobody trusts
    bad_key: str


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# Bytes of each half of a P-256 ECDSA signature.
_HALF = 32
_TRIES = 64


def _der(data, at):
    """The tag, the contents and the end of the DER element that begins at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + length], at + length


def signature_halves(pem_text):
    """The lengths of r and s of a PEM certificate's ECDSA signature, without their sign bytes."""
    body = "".join(line for line in pem_text.splitlines() if line and not line.startswith("-----"))
    _, cert, _ = _der(base64.b64decode(body), 0)
    _, _, at = _der(cert, 0)                 # the signed part
    _, _, at = _der(cert, at)                # the signature algorithm
    _, bits, _ = _der(cert, at)              # BIT STRING: unused-bit count, then the DER signature
    _, pair, _ = _der(bits, 1)
    _, r, at = _der(pair, 0)
    _, s, _ = _der(pair, at)
    return len(r.lstrip(b"\0") or b"\0"), len(s.lstrip(b"\0") or b"\0")


def _full_length(path):
    """Whether both halves of the certificate's signature have all their bytes. Wine's certificate
    check (crypt32 on CNG) refuses an ECDSA signature whose r or s is shorter than the curve's 32
    bytes (its first byte is zero, so DER leaves it out; about one signature in 128) as "the
    certificate authority is invalid"; Windows itself and the Linux TLS libraries accept it. The Windows program's HTTPS runs under Wine here, so every certificate is
    made again until its signature is one Wine reads right."""
    with open(path) as f:
        return min(signature_halves(f.read())) == _HALF


def _until_full_length(make, path, what):
    for _ in range(_TRIES):
        make()
        if _full_length(path):
            return
    raise RuntimeError(f"{what}: no signature of full length in {_TRIES} tries")


def _make_ca(folder, stem, common_name):
    key, cert = f"{stem}.key", f"{stem}.pem"
    _until_full_length(lambda: _openssl(
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", key, "-out", cert, "-days", "7", "-subj", f"/CN={common_name}",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder), os.path.join(folder, cert), common_name)
    return os.path.join(folder, key), os.path.join(folder, cert)


def _make_leaf(folder, stem, ca_key, ca_cert, names):
    key, csr, cert, ext = f"{stem}.key", f"{stem}.csr", f"{stem}.pem", f"{stem}.ext"
    with open(os.path.join(folder, ext), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=perlo.example", cwd=folder)
    _until_full_length(lambda: _openssl(
        "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
        "-set_serial", "0x" + os.urandom(8).hex(), "-days", "7",
        "-extfile", ext, "-out", cert, cwd=folder), os.path.join(folder, cert), stem)
    # Serve the chain so clients that want the intermediate path see the issuer too.
    chain = os.path.join(folder, f"{stem}-chain.pem")
    with open(chain, "w") as out:
        for part in (os.path.join(folder, cert), ca_cert):
            with open(part) as f:
                out.write(f.read())
    return os.path.join(folder, key), chain


def make_certs(folder, names=SERVER_NAMES):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ca_key, ca_cert = _make_ca(folder, "test-ca", "Perlo E2E Test CA")
    srv_key, srv_chain = _make_leaf(folder, "server", ca_key, ca_cert, names)
    bad_ca_key, bad_ca_cert = _make_ca(folder, "untrusted-ca", "Perlo E2E Untrusted CA")
    bad_key, bad_chain = _make_leaf(folder, "bad", bad_ca_key, bad_ca_cert, names)
    return CertSet(ca_cert, srv_chain, srv_key, bad_ca_cert, bad_chain, bad_key)


def write_bundle(system_bundle, ca_cert, out_path):
    """The system's bundle followed by the test CA."""
    with open(out_path, "w") as out:
        if os.path.exists(system_bundle):
            with open(system_bundle) as f:
                data = f.read()
            out.write(data)
            if data and not data.endswith("\n"):
                out.write("\n")
        with open(ca_cert) as f:
            out.write(f.read())
