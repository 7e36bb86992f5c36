// The shared engine library: its exported entry points live in the layers it bundles.
