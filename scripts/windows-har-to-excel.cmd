@echo off
rem "Export to Excel" on the menu of a .har file: writes FILE.xlsx beside
rem FILE.har, a sheet per header. A workbook of that name already there is
rem replaced only when the user says so; on a failure the window stays open.
setlocal
set "out=%~dpn1.xlsx"
if not exist "%out%" goto export
echo "%out%" is there already.
choice /m "Replace it"
if errorlevel 2 exit /b 1
:export
"%~dp0har.exe" export "%~1" -o "%out%"
if errorlevel 1 pause
