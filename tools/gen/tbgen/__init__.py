"""Generator of the regular C interface functions of the API library.

Stages: load (TOML definitions, closed vocabulary) -> frozen model records ->
resolve and validate (every error collected) -> small pure emitters -> write only
the files whose content changed.
"""
