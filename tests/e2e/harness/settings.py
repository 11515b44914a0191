"""The app's settings file, and the saved states it holds."""

import getpass
import os
import subprocess
import xml.etree.ElementTree as ET

from .codec import decode_state
from .deadlines import START_TIMEOUT
from .environment import program


class SettingsFile:
    """The settings of a `Session`'s app: in its home folder, or under Wine in the build's prefix."""

    @property
    def settings_path(self):
        if self.wine_prefix:
            return os.path.join(self.wine_prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Orvane", "Orvane.settings")
        return os.path.join(self.home, ".config", "Orvane.settings")

    def write_settings(self, values):
        """values: key -> str (an attribute value) or ET.Element (an XML value)."""
        root = ET.Element("PROPERTIES")
        for key, value in values.items():
            e = ET.SubElement(root, "VALUE", name=key)
            if isinstance(value, ET.Element):
                e.append(value)
            else:
                e.set("val", value)
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        ET.ElementTree(root).write(self.settings_path, encoding="UTF-8", xml_declaration=True)

    def read_settings(self):
        """The settings file's values; the app replaces the file whole, so any read sees all of one version."""
        root = ET.parse(self.settings_path).getroot()
        out = {}
        for e in root.findall("VALUE"):
            children = list(e)
            out[e.get("name")] = children[0] if children else e.get("val")
        return out

    def seed_jack_settings(self, **values):
        """Settings of a user who chose this session's JACK server with a live input (under Wine,
        the default device, which is routed to it)."""
        device = {} if self.wine_prefix else {"audioSetup": self.jack_device_setup()}
        self.write_settings({**device, "shouldMuteInput": "0", **values})

    def jack_device_setup(self):
        return ET.Element("DEVICESETUP", deviceType="JACK", audioOutputDeviceName="system",
                          audioInputDeviceName="system", audioDeviceRate=f"{self.sample_rate}.0",
                          audioDeviceBufferSize=str(self.period))

    def device_type(self):
        """The kind of device the app is expected to have opened on this session's JACK server, as
        its saved setup names it: None under Wine, where it is the default device, which the app
        saves as an empty setup."""
        return None if self.wine_prefix else "JACK"

    @staticmethod
    def saved_device_type(settings):
        setup = settings["audioSetup"]
        return setup.get("deviceType") if isinstance(setup, ET.Element) else None

    def encode_state(self, **values):
        args = [f"{k}={v}" for k, v in values.items()]
        r = subprocess.run([*program("ORVANE_STATE_CODEC"), "encode", *args], env=self.env, capture_output=True, text=True, check=True,
                           timeout=3 * START_TIMEOUT)
        return r.stdout.strip()

    def decode_state(self, value):
        return decode_state(value, self.env)

    def saved_values(self):
        """(shouldMuteInput, the saved parameter values) as the settings file holds them now, or None
        while it holds no parameters yet."""
        if not os.path.exists(self.settings_path):
            return None
        settings = self.read_settings()
        if "filterState" not in settings:
            return None
        return settings.get("shouldMuteInput"), self.decode_state(settings["filterState"])[1]
