{
  "schemaVersion": 1,
  "platform": "macos",
  "architecture": "x86_64",
  "available": false,
  "required": false,
  "minimumVersion": null,
  "minimumBuild": null,
  "downloadPath": null
}
