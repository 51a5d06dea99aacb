@echo off
rem "Export to Excel" on the menu of a .har file: writes FILE.xlsx beside
rem FILE.har, every header a sheet; on a failure the window stays open.
"%~dp0har.exe" export "%~1" -o "%~dpn1.xlsx"
if errorlevel 1 pause
