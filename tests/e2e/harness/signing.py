"""Update packages signed with the real minisign tool, with key pairs made at test time, and the
release descriptions that name them.

The program's public-key setting and a manifest's "signature" are both base64 of the minisign
file's text (the .pub file and the .minisig file). A program built with the default key cannot
accept these packages; scenarios that install need a build whose PERLO_UPDATE_PUBKEY is
`KeyPair.pubkey_setting`, or test the refusals ("different key") with the default build.
"""

import base64
import os
import subprocess
from dataclasses import dataclass


@dataclass
class KeyPair:
    public_file: str
    secret_file: str

    @property
    def pubkey_setting(self):
        """The value of the program's public-key setting for this pair."""
        with open(self.public_file, "rb") as f:
            return base64.b64encode(f.read()).decode()


def make_key_pair(folder, name="update"):
    os.makedirs(folder, exist_ok=True)
    pub, sec = os.path.join(folder, f"{name}.pub"), os.path.join(folder, f"{name}.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return KeyPair(pub, sec)


def sign(keys, data, folder, name, trusted_comment=None, prehash=False):
    """Signs data and gives the manifest's "signature" value: base64 of the .minisig text.
    prehash=True signs the BLAKE2b-512 hash (algorithm "ED") instead of the data ("Ed")."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    cmd = ["minisign", "-S", "-s", keys.secret_file, "-m", path, "-x", path + ".minisig"]
    if trusted_comment is not None:
        cmd += ["-t", trusted_comment]
    if not prehash:
        cmd.append("-l")  # legacy mode: sign the data itself
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def release(version, url, signature, platform_key="windows-x86_64-nsis", notes=None, pub_date=None):
    """A release description naming one package under "platforms"."""
    desc = {"version": version, "platforms": {platform_key: {"url": url, "signature": signature}}}
    if notes is not None:
        desc["notes"] = notes
    if pub_date is not None:
        desc["pub_date"] = pub_date
    return desc
