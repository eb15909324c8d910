"""Validates each JSON document named on the command line against the
schema file given first (python3-jsonschema); prints the first error."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
for name in sys.argv[2:]:
    with open(name, "rb") as f:
        document = json.loads(f.read().decode("utf-8", errors="strict"))
    try:
        jsonschema.Draft202012Validator(schema).validate(document)
    except jsonschema.ValidationError as error:
        print(f"{name}: {error.message} at {list(error.absolute_path)}")
        sys.exit(1)
