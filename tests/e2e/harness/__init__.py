"""End-to-end sandbox for Perlo: namespaces, certificates, mock service, D-Bus fakes, driver."""
