@echo off
rem Registers the Korvane add-in with korvane-register.exe from the same
rem folder, for the user who runs this file; arguments are passed on
rem (/allusers, /log=FILE). Ends with 0 when the add-in is registered (also
rem when no Revit is installed, or Revit runs and must be restarted), 1603
rem otherwise: then it has taken out again what this run registered, also
rem when the program is missing or can't be started, and registers nothing
rem when an add-in file the manifests name is missing beside it.
rem The program's log: %TEMP%\korvane-cmd.log, unless /log= names another.
setlocal
rem A variable of that name would hide the exit code.
set "ERRORLEVEL="
set "KORVANE_PROGRAM=%~dp0korvane-register.exe"
rem No manifest names a file that is not there.
set "KORVANE_MISSING="
for %%F in (export.png Kestrun2021.dll Kestrun2022.dll Kestrun2023.dll Kestrun2024.dll Kestrun2025.dll Kestrun2026.dll) do if not exist "%~dp0%%F" set "KORVANE_MISSING=%%F"
if defined KORVANE_MISSING echo Korvane: %KORVANE_MISSING% is missing beside this file: the add-in is not registered.& exit /b 1603
rem A program that runs answers a help request with -4.
if exist "%KORVANE_PROGRAM%" "%KORVANE_PROGRAM%" /? >nul 2>&1
if %ERRORLEVEL% NEQ -4 goto unstartable
rem The last /log= counts: the caller's over this one.
"%KORVANE_PROGRAM%" "/log=%TEMP%\korvane-cmd.log" %*
set KORVANE_CODE=%ERRORLEVEL%
rem 9009: cmd could not start it after all.
if %KORVANE_CODE% EQU 9009 goto unstartable
if %KORVANE_CODE% EQU 0 echo Korvane: the add-in is registered.& exit /b 0
if %KORVANE_CODE% EQU -3 echo Korvane: the add-in is registered. Restart Revit to load it.& exit /b 0
if %KORVANE_CODE% EQU -2 echo Korvane: no Revit 2021 to 2026 in this scope, nothing to register.& exit /b 0
echo Korvane: the add-in could not be registered (exit code %KORVANE_CODE%); what was registered is taken out again.
rem No manifest is left that names files an installation takes away again.
if exist "%~dp0korvane-unregister.exe" "%~dp0korvane-unregister.exe" "/log=%TEMP%\korvane-cmd.log" %* >nul 2>&1
exit /b 1603

:unstartable
echo Korvane: korvane-register.exe is missing or can't be started: the add-in is not registered.
exit /b 1603
