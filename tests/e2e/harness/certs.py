"""Throwaway certificate authorities and server certificates made with openssl for one run."""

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


def _make_ca(folder, stem, common_name):
    key, cert = f"{stem}.key", f"{stem}.pem"
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "7", "-subj", f"/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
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
    _openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
             "-set_serial", "0x" + os.urandom(8).hex(), "-days", "7",
             "-extfile", ext, "-out", cert, cwd=folder)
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
